/*
 * Answers the host's calls, whether they come by name or directly. A call by name is turned into
 * an identifier by memberId and carried out by invoke, which checks and unpacks the argument and
 * then runs the same SetHost or StartUp that a direct caller reaches through queryInterface.
 * SetHost puts the host into the link shared by the whole library, and StartUp later takes the
 * window's owner from there.
 */
#include "plugin.h"

#include "Module1.h"
#include "PluginIdentity.h"
#include "PluginWindow.h"
#include "window/frmStunnelShell.h"

#include <QWidget>

#include <array>

using namespace automation;

Status plugin::SetHost(ObjectRef* newref)
{
    HostLink& link = Module1::hostLink();
    // A null pointer clears the link. The host is stored before it is asked to register the
    // plug-in, so it stays linked even when that call fails.
    link.host = newref ? *newref : ObjectRef();

    // A failing registration is the host's answer to SetHost; the version probe is then skipped.
    std::array<Value, 3> registration{Value::fromInt16(0), Value::fromText(QStringLiteral("Stunnel Kestrom")),
                                      Value::fromInt16(0)};
    auto registered = callByName(link.host, QStringLiteral("RegisterPlugin"), CallKind::Method, registration);
    if (!registered.ok())
        return registered.failure();

    // Whatever goes wrong from here on leaves hostIs14 as it was.
    auto answer = callByName(link.host, QStringLiteral("isMorvid14"), CallKind::PropertyGet);
    // A host that lacks the property, or whose answer does not convert to a boolean, still gets
    // success from SetHost.
    if (answer.ok()) {
        auto is14 = answer.value().toBool();
        if (is14.ok() && is14.value())
            link.hostIs14 = VbTrue;
    }
    return Status::success();
}

Status plugin::StartUp(int16_t* intArg)
{
    if (!intArg)
        return Failure{code::InvalidPointer, QStringLiteral("StartUp needs its argument")};
    if (*intArg != 0)
        return Status::success();
    const HostLink& link = Module1::hostLink();
    // With no host linked, or an owner window that is no QWidget, the window is shown without an
    // owner.
    QWidget* owner = link.host ? qobject_cast<QWidget*>(link.host->ownerWindow()) : nullptr;
    ostrand::pluginWindow().showModal(owner);
    return Status::success();
}

Outcome<DispId> plugin::memberId(const QString& name) const
{
    return memberIdIn(ostrand::pluginInterface().methods, name);
}

// Other identifiers get null. The cast to _plugin matters because the pointer leaves as void* and
// has to point at that base.
void* plugin::queryInterface(const Guid& interfaceId)
{
    // The direct half of the dual interface: the object itself, seen as its method table.
    return interfaceId == ostrand::pluginInterface().id ? static_cast<_plugin*>(this) : nullptr;
}

namespace {

Failure wrongArguments(const char* member)
{
    return {code::BadParameterCount, QStringLiteral("%1 takes exactly one argument").arg(QLatin1String(member))};
}

Failure typeMismatch(const char* member)
{
    return {code::TypeMismatch, QStringLiteral("Type mismatch in the argument of %1").arg(QLatin1String(member))};
}

} // namespace

Outcome<Value> plugin::invoke(DispId member, CallKind kind, std::span<Value> args)
{
    // Property reads and writes are refused as unknown members, even with a valid identifier.
    if (kind != CallKind::Method)
        return unknownMember(QString::number(member));
    switch (member) {
    case ostrand::setHostId: {
        if (args.size() != 1)
            return wrongArguments("SetHost");
        ObjectRef host;
        // Empty and Null both pass as "no host" and clear the link; other kinds that are not
        // objects are a type mismatch.
        if (args[0].kind() == ValueKind::Object)
            host = args[0].object();
        else if (args[0].kind() != ValueKind::Empty && args[0].kind() != ValueKind::Null)
            return typeMismatch("SetHost");
        Status status = SetHost(&host);
        if (!status.ok())
            return status.failure();
        return Value();
    }
    case ostrand::startUpId: {
        if (args.size() != 1)
            return wrongArguments("StartUp");
        // A 32-bit integer is accepted when it fits 16 bits: 0 passes, while 40000 is a type
        // mismatch instead of wrapping to -25536.
        int16_t value = 0;
        if (args[0].kind() == ValueKind::Int16)
            value = args[0].int16();
        else if (args[0].kind() == ValueKind::Int32 && args[0].int32() >= INT16_MIN && args[0].int32() <= INT16_MAX)
            value = static_cast<int16_t>(args[0].int32());
        else
            return typeMismatch("StartUp");
        Status status = StartUp(&value);
        if (!status.ok())
            return status.failure();
        return Value();
    }
    default:
        return unknownMember(QString::number(member));
    }
}
