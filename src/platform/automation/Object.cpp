/*
 * Keeps the reference counts behind ObjectRef and carries calls by name to an object's invoke(). A
 * name is first resolved to a dispatch identifier, and a failed lookup returns before anything is
 * invoked.
 */
#include "Object.h"

namespace automation {

ObjectRef ObjectRef::adopt(Object* object)
{
    ObjectRef ref;
    ref.object_ = object;
    return ref;
}

ObjectRef ObjectRef::share(Object* object)
{
    // The count goes up first because adopt() takes over a reference without counting it; the
    // destructor's release() then balances this addRef().
    if (object)
        object->addRef();
    return adopt(object);
}

ObjectRef::ObjectRef(const ObjectRef& other)
    : object_(other.object_)
{
    if (object_)
        object_->addRef();
}

ObjectRef::~ObjectRef()
{
    if (object_)
        object_->release();
}

Outcome<Value> Object::call(const QString& name, CallKind kind, std::span<Value> args)
{
    auto id = memberId(name);
    if (!id.ok())
        return id.failure();
    return invoke(id.value(), kind, args);
}

Failure unknownMember(const QString& name)
{
    return {code::UnknownName, QStringLiteral("Object doesn't support this property or method: %1").arg(name)};
}

Failure objectNotSet()
{
    return {code::ObjectNotSet, QStringLiteral("Object variable not set")};
}

Outcome<Value> callByName(const ObjectRef& object, const QString& name, CallKind kind, std::span<Value> args)
{
    // Needed because operator-> hands back the stored pointer unchecked.
    if (!object)
        return objectNotSet();
    return object->call(name, kind, args);
}

} // namespace automation
