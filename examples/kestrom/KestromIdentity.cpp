/*
 * Describes the Kestrom library in constant tables that build on each other: the methods belong to
 * the interface, the class points at the interface, and the library entry gathers both. The
 * accessors return references into these tables, which last as long as the process.
 */
#include "KestromIdentity.h"

namespace kestrom {

namespace {

using namespace automation;

// clsKestrom resolves member names against this table, and its invoke compares the same
// identifiers.
constexpr MethodEntry methods[] = {
    {"PrepareKestrom", prepareKestromId}, // PrepareKestrom(address): opens a raw-request window for it
    {"LastAddress", lastAddressId}, // the address the last PrepareKestrom of this process received
};

constexpr InterfaceEntry interfaces[] = {
    {"_clsKestrom",
     Guid::literal("{3F6B8D21-7C4E-4A19-B5D2-9E0A41C7F683}"),
     {1, 0},
     Hidden | NonExtensible | AutomationCompatible | Dual,
     methods},
};

constexpr ClassEntry classes[] = {
    {"clsKestrom", Guid::literal("{A24E7C90-58B3-4F6D-8E15-C3D9B0726A4F}"), {1, 0}, true, &interfaces[0]},
};

constexpr uint32_t usEnglish = 1033;

constexpr LibraryIdentity library{
    "Kestrom", Guid::literal("{6D91F3A8-2B57-4C0E-9A64-E18F5C3B07D2}"), {1, 0}, usEnglish, interfaces, classes,
};

} // namespace

const LibraryIdentity& identity()
{
    return library;
}

const InterfaceEntry& kestromInterface()
{
    return interfaces[0];
}

const ClassEntry& kestromClass()
{
    return classes[0];
}

} // namespace kestrom
