/*
 * Serves the raw-request tool to callers that address members by name: memberId turns a name into
 * an identifier and invoke dispatches on it. PrepareKestrom stores the address and opens a window
 * for it, and LastAddress reads the stored text back.
 */
#include "clsKestrom.h"

#include "KestromIdentity.h"
#include "RawRequestWindow.h"

#include <QApplication>

using namespace automation;

namespace {

// Created on first use and shared by all instances; empty until a PrepareKestrom call succeeds.
QString& lastAddress()
{
    static QString address;
    return address;
}

} // namespace

Outcome<DispId> clsKestrom::memberId(const QString& name) const
{
    return memberIdIn(kestrom::kestromInterface().methods, name);
}

Outcome<Value> clsKestrom::invoke(DispId member, CallKind kind, std::span<Value> args)
{
    if (member == kestrom::prepareKestromId && kind == CallKind::Method) {
        if (args.size() != 1)
            return Failure{code::BadParameterCount, QStringLiteral("PrepareKestrom takes exactly one argument")};
        return PrepareKestrom(args[0]);
    }
    // Unlike PrepareKestrom, this accepts whatever call kind is used, provided there are no
    // arguments.
    if (member == kestrom::lastAddressId && args.empty())
        return Value::fromText(lastAddress());
    return unknownMember(QString::number(member));
}

Outcome<Value> clsKestrom::PrepareKestrom(const Value& address)
{
    const auto text = address.toText();
    if (!text.ok())
        return Failure{code::TypeMismatch, QStringLiteral("PrepareKestrom needs the address as text")};
    // The window needs the host's widget application; a caller without one gets a reason, not a crash.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return Failure{code::Unexpected,
                       QStringLiteral("Kestrom can only open its window inside a widget application")};
    // Stored only after both checks, so a refused call leaves the earlier address in place.
    lastAddress() = text.value();
    RawRequestWindow::open(text.value());
    return Value();
}
