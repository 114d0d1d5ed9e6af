#pragma once

#include "Failure.h"
#include "Guid.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string_view>

namespace automation {

using DispId = int32_t;

struct Version
{
    uint16_t major = 0;
    uint16_t minor = 0;
};

// One member of an interface's method table, in table order.
struct MethodEntry
{
    std::string_view name;
    DispId id;
};

// Properties an interface declares about itself.
enum InterfaceFlag : unsigned {
    Hidden = 1u << 0, // not shown to users browsing the library
    NonExtensible = 1u << 1, // callers may not add members at run time
    AutomationCompatible = 1u << 2, // only automation value types in its signatures
    Dual = 1u << 3, // callable by dispatch identifier and through its own method table
};

struct InterfaceEntry
{
    std::string_view name;
    Guid id;
    Version version;
    unsigned flags;
    std::span<const MethodEntry> methods;
};

struct ClassEntry
{
    std::string_view name;
    Guid id;
    Version version;
    bool creatable;
    const InterfaceEntry* defaultInterface;
};

// Everything a component library says about itself, written once as constant data: name lookup on its
// objects and the registry entries written at registration both read this table.
struct LibraryIdentity
{
    std::string_view name;
    Guid id;
    Version version;
    uint32_t locale;
    std::span<const InterfaceEntry> interfaces;
    std::span<const ClassEntry> classes;

    // The name the class is created by: the library's name, a point, the class's name.
    QString classNameOf(const ClassEntry& entry) const;
    // The class with this identifier, or null.
    const ClassEntry* findClass(const Guid& classId) const;
};

// The dispatch identifier of `name` in a method table, matched without regard to case; an unknown name
// fails with the description users see for a missing member.
Outcome<DispId> memberIdIn(std::span<const MethodEntry> methods, const QString& name);
// The table entry with this dispatch identifier, or null.
const MethodEntry* methodWithId(std::span<const MethodEntry> methods, DispId id);

// The flags as the registry file writes them: words separated by spaces, e.g. "hidden dual".
QString flagsText(unsigned flags);
// A version as "major.minor".
QString versionText(Version version);

} // namespace automation
