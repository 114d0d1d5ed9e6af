#pragma once

#include <utility>

namespace automation {

class Object;

// A counted reference: copying takes a reference, destruction releases it.
class ObjectRef
{
public:
    ObjectRef() = default;
    // Adopts a reference the caller already holds (a fresh object or one handed out by an entry point).
    static ObjectRef adopt(Object* object);
    // Takes a new reference to an object that someone else keeps alive.
    static ObjectRef share(Object* object);

    ObjectRef(const ObjectRef& other);
    ObjectRef(ObjectRef&& other) noexcept
        : object_(std::exchange(other.object_, nullptr))
    {
    }
    ObjectRef& operator=(ObjectRef other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ObjectRef();

    Object* get() const { return object_; }
    Object* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const ObjectRef& other) const { return object_ == other.object_; }
    // Gives up the reference without releasing it (for handing it across an entry point).
    Object* detach() { return std::exchange(object_, nullptr); }

private:
    Object* object_ = nullptr;
};

} // namespace automation
