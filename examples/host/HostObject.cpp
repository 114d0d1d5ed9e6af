/*
 * Answers a plug-in's call in two steps: memberId looks a name up in the table, then invoke
 * switches on the resulting id, checks the arguments and asks the window, returning a Failure for
 * a call it rejects.
 */
#include "HostObject.h"

#include "HostWindow.h"

using namespace automation;

namespace {

// These ids link the table to the switch in invoke; a new member needs all three.
constexpr DispId registerPluginId = 1;
constexpr DispId isMorvid14Id = 2;
constexpr DispId txtUrlId = 3;

constexpr MethodEntry members[] = {
    {"RegisterPlugin", registerPluginId}, // RegisterPlugin(n, caption, m): a Plugins menu entry; n and m unused here
    {"isMorvid14", isMorvid14Id}, // whether the host answers as version 1.4
    {"txtUrl", txtUrlId}, // the text of the URL box
};

bool isWholeNumber(const Value& value)
{
    return value.kind() == ValueKind::Int16 || value.kind() == ValueKind::Int32;
}

} // namespace

HostObject::HostObject(HostWindow* window)
    : window_(window)
{
}

Outcome<DispId> HostObject::memberId(const QString& name) const
{
    return memberIdIn(members, name);
}

Outcome<Value> HostObject::invoke(DispId member, CallKind kind, std::span<Value> args)
{
    // The QPointer is null once the window is destroyed, so this must precede the cases, which
    // dereference it.
    if (!window_)
        return Failure{code::Unexpected, QStringLiteral("The host's main window has closed")};
    switch (member) {
    case registerPluginId: {
        // The count comes first because the span's indexing below is unchecked: two arguments end
        // here, before args[2] is read.
        if (kind != CallKind::Method || args.size() != 3)
            return Failure{code::BadParameterCount, QStringLiteral("RegisterPlugin takes three arguments")};
        const auto caption = args[1].toText();
        if (!isWholeNumber(args[0]) || !isWholeNumber(args[2]) || !caption.ok())
            return Failure{code::TypeMismatch, QStringLiteral("Type mismatch in the arguments of RegisterPlugin")};
        window_->addPluginEntry(caption.value());
        return Value();
    }
    case isMorvid14Id:
        // The call kind is not examined, so a method call and a property read get the same answer.
        if (!args.empty())
            return Failure{code::BadParameterCount, QStringLiteral("isMorvid14 takes no arguments")};
        return Value::fromBool(window_->answersAs14());
    case txtUrlId:
        if (!args.empty())
            return Failure{code::BadParameterCount, QStringLiteral("txtUrl takes no arguments")};
        return Value::fromText(window_->url());
    default:
        return unknownMember(QString::number(member));
    }
}

QObject* HostObject::ownerWindow() const
{
    // Null after the window has gone.
    return window_.data();
}
