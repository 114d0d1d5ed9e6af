#pragma once

#include "Failure.h"
#include "Guid.h"
#include "ObjectRef.h"

namespace automation {

// What a component library hands out for one of its classes: it makes instances and can keep the
// library loaded. Counted like objects; the entry point hands it out with one reference for the caller.
class ClassFactory
{
public:
    ClassFactory() = default;
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    // Takes one more reference.
    virtual void addRef() = 0;
    // Gives one reference back; the factory goes when the last one does.
    virtual void release() = 0;
    // A new instance of the class, or the reason none could be made.
    virtual Outcome<ObjectRef> createInstance() = 0;
    // Holds the library loaded (true) or lets one such hold go (false), whether or not objects live.
    virtual void lockServer(bool lock) = 0;

protected:
    virtual ~ClassFactory() = default;
};

// The interface identifier callers name to ask for a class factory.
constexpr Guid classFactoryInterfaceId = Guid::literal("{6B2E0F4A-93C1-4D7E-A5B8-1F0C3E9D2A74}");

} // namespace automation
