/*
 * Searches the constant identity tables by linear scan and renders their entries as text. The
 * pointers returned by the searches lead into those tables, so they are valid only as long as the
 * tables are.
 */
#include "Identity.h"

#include "Object.h"

#include <QStringList>

namespace automation {

namespace {

// The view copies nothing, so the characters must outlive it.
QLatin1StringView latin1(std::string_view text)
{
    return QLatin1StringView(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString LibraryIdentity::classNameOf(const ClassEntry& entry) const
{
    return latin1(name) + QLatin1Char('.') + latin1(entry.name);
}

const ClassEntry* LibraryIdentity::findClass(const Guid& classId) const
{
    for (const ClassEntry& entry : classes)
        if (entry.id == classId)
            return &entry;
    return nullptr;
}

Outcome<DispId> memberIdIn(std::span<const MethodEntry> methods, const QString& name)
{
    // The first match in table order wins when two names differ only in case.
    for (const MethodEntry& method : methods)
        if (name.compare(latin1(method.name), Qt::CaseInsensitive) == 0)
            return method.id;
    return unknownMember(name);
}

const MethodEntry* methodWithId(std::span<const MethodEntry> methods, DispId id)
{
    for (const MethodEntry& method : methods)
        if (method.id == id)
            return &method;
    return nullptr;
}

QString flagsText(unsigned flags)
{
    // Words follow the order of these tests: flags of 6 give "non-extensible
    // automation-compatible", 0 gives an empty text, and bits without a word are dropped.
    QStringList words;
    if (flags & Hidden)
        words << QStringLiteral("hidden");
    if (flags & NonExtensible)
        words << QStringLiteral("non-extensible");
    if (flags & AutomationCompatible)
        words << QStringLiteral("automation-compatible");
    if (flags & Dual)
        words << QStringLiteral("dual");
    return words.join(QLatin1Char(' '));
}

QString versionText(Version version)
{
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}

} // namespace automation
