/*
 * Supplies the server frame with the library's identity and its one served class, paired with a
 * factory that makes a new clsKestrom per call.
 */
#include "KestromIdentity.h"
#include "clsKestrom.h"
#include "platform/automation/ServerFrame.h"

namespace {

automation::Outcome<automation::ObjectRef> createKestrom()
{
    return automation::ObjectRef::adopt(new clsKestrom);
}

const automation::ServedClass servedClasses[] = {{&kestrom::kestromClass(), createKestrom}};

} // namespace

const automation::ServerDefinition& automation::servedLibrary()
{
    static const ServerDefinition definition{&kestrom::identity(), servedClasses};
    return definition;
}
