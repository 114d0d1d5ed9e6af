/*
 * Tells the automation server which library this is and which class it serves, pairing that
 * class's identity with the function that makes a new object.
 */
#include "PluginIdentity.h"
#include "platform/automation/ServerFrame.h"
#include "plugin.h"

namespace {

automation::Outcome<automation::ObjectRef> createPlugin()
{
    // Each call makes a new object, and adopt takes over the raw pointer.
    return automation::ObjectRef::adopt(new plugin);
}

const automation::ServedClass servedClasses[] = {{&ostrand::pluginClass(), createPlugin}};

} // namespace

const automation::ServerDefinition& automation::servedLibrary()
{
    static const ServerDefinition definition{&ostrand::identity(), servedClasses};
    return definition;
}
