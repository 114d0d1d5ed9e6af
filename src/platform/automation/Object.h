#pragma once

#include "Failure.h"
#include "Guid.h"
#include "Identity.h"
#include "ObjectRef.h"
#include "Value.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <span>

class QObject;

namespace automation {

constexpr DispId DispIdValue = 0; // the default member
constexpr DispId DispIdUnknown = -1;

enum class CallKind { Method, PropertyGet };

// An object whose members are found by name and called at run time. The count of references
// starts at one for the creator; the object deletes itself when the last reference goes.
class Object
{
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    // The dispatch identifier of a member, its name matched without regard to case.
    virtual Outcome<DispId> memberId(const QString& name) const = 0;
    // Calls the member; by-reference arguments may be changed through `args`.
    virtual Outcome<Value> invoke(DispId member, CallKind kind, std::span<Value> args) = 0;
    // The window that stands for this object when it owns another window, if it has one.
    virtual QObject* ownerWindow() const { return nullptr; }
    // This object's own method table for the interface `interfaceId`, valid while a reference is held;
    // null when the object offers no such table (calls by name still work).
    virtual void* queryInterface(const Guid& /*interfaceId*/) { return nullptr; }

    // Looks the member up by name and calls it; an unknown name fails with a description naming it.
    Outcome<Value> call(const QString& name, CallKind kind, std::span<Value> args = {});

protected:
    virtual ~Object() = default;

private:
    std::atomic<int> refs_{1};
};

// The failure for a member that an object lacks.
Failure unknownMember(const QString& name);
// The failure for a call through a reference that holds no object.
Failure objectNotSet();

// Calls a member by name through a reference, failing cleanly when the reference is empty.
Outcome<Value> callByName(const ObjectRef& object, const QString& name, CallKind kind, std::span<Value> args = {});

} // namespace automation
