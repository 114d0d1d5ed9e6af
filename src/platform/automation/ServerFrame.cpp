/*
 * Does the work behind a component library's entry points: handing out class factories,
 * registering the library and answering whether it may be unloaded. Two counters decide the last:
 * live tokens, held by factories and served objects, and locks, taken through a factory or
 * directly. A request for a class finds its maker in the definition and wraps it in a factory,
 * which calls that maker for each instance.
 */
#include "ServerFrame.h"

#include "ClassFactory.h"
#include "ComponentRegistry.h"
#include "EntryPoints.h"
#include "ServedObject.h"
#include "SharedLibrary.h"

#include <atomic>

namespace automation::server {

namespace {

std::atomic<int> liveTokens{0};
std::atomic<int> locks{0};

// Any address inside this library serves to find the library's own file.
const char anchor = 0;

class Factory final : public ClassFactory
{
public:
    // Only a reference to the table entry is kept, so the definition's class array must outlive
    // the factory.
    explicit Factory(const ServedClass& served)
        : served_(served)
    {
    }

    void addRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() override
    {
        // fetch_sub returns the count before the decrement, so 1 means this was the last
        // reference. Deletion also destroys token_, which lowers the live count.
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    Outcome<ObjectRef> createInstance() override { return served_.create(); }
    void lockServer(bool lock) override { lockLibrary(lock); }

private:
    const ServedClass& served_;
    std::atomic<int> refs_{1};
    LiveToken token_;
};

const ServedClass* findServed(const ServerDefinition& definition, const Guid& classId)
{
    // An entry without a maker, or whose class is not marked creatable, is passed over as if it
    // were absent.
    for (const ServedClass& served : definition.classes)
        if (served.entry && served.create && served.entry->creatable && served.entry->id == classId)
            return &served;
    return nullptr;
}

int32_t resultOf(const Status& status)
{
    return status.ok() ? entry::Success : status.failure().code;
}

} // namespace

LiveToken::LiveToken()
{
    liveTokens.fetch_add(1, std::memory_order_relaxed);
}

LiveToken::~LiveToken()
{
    liveTokens.fetch_sub(1, std::memory_order_relaxed);
}

int liveCount()
{
    return liveTokens.load();
}

void lockLibrary(bool lock)
{
    if (lock) {
        locks.fetch_add(1);
        return;
    }
    int held = locks.load();
    // A failed exchange reloads held, so the test for zero is repeated on the current count. With
    // one lock held and two threads releasing, one moves 1 to 0 and the other sees 0 and stops.
    while (held > 0 && !locks.compare_exchange_weak(held, held - 1)) { }
}

int lockCount()
{
    return locks.load();
}

int32_t canUnloadNow()
{
    return liveCount() == 0 && lockCount() == 0 ? entry::MayUnload : entry::NotNow;
}

int32_t getClassObject(const ServerDefinition& definition, const Guid* classId, const Guid* interfaceId, void** factory)
{
    // The out pointer is tested first so that it can be cleared before any other failure returns.
    // On success it holds a ClassFactory pointer, and the caller must cast it back to that type
    // and owns its one reference.
    if (!factory)
        return code::InvalidPointer;
    *factory = nullptr;
    if (!classId)
        return code::InvalidPointer;
    const ServedClass* served = findServed(definition, *classId);
    if (!served)
        return code::ClassNotAvailable;
    if (interfaceId && *interfaceId != classFactoryInterfaceId)
        return code::NoInterface;
    *factory = static_cast<ClassFactory*>(new Factory(*served));
    return entry::Success;
}

int32_t registerServer(const ServerDefinition& definition)
{
    // The anchor's address lies in this library, so the lookup yields the library's file rather
    // than the host program's.
    const QString ownFile = fileContaining(&anchor);
    if (ownFile.isEmpty())
        return code::RegistrationFailed;
    return resultOf(registry::registerLibrary(*definition.identity, ownFile));
}

int32_t unregisterServer(const ServerDefinition& definition)
{
    return resultOf(registry::unregisterLibrary(*definition.identity));
}

} // namespace automation::server
