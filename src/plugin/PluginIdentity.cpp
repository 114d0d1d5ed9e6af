/*
 * Describes the library in constant tables that refer to one another: the library lists interfaces
 * and classes, and the class points to its interface. The accessors return references into these
 * tables, so nothing is built or copied.
 */
#include "PluginIdentity.h"

namespace ostrand {

namespace {

using namespace automation;

constexpr MethodEntry pluginMethods[] = {
    {"SetHost", setHostId},
    {"StartUp", startUpId},
};

// The class entry and pluginInterface() both pick the first element by position, so _plugin has to
// stay there.
constexpr InterfaceEntry interfaces[] = {
    {"_plugin",
     Guid::literal("{F980B300-115C-4B90-B441-8E55BD6517DD}"),
     {1, 0},
     Hidden | NonExtensible | AutomationCompatible | Dual,
     pluginMethods},
};

constexpr ClassEntry classes[] = {
    {"plugin", Guid::literal("{E6801D94-C14B-494A-9AFE-666DDBBA6A87}"), {1, 0}, true, &interfaces[0]},
};

constexpr uint32_t usEnglish = 1033;

constexpr LibraryIdentity library{
    "Ostrand", Guid::literal("{C99C39E4-669D-4CC3-BFB1-C33C641CD225}"), {3, 0}, usEnglish, interfaces, classes,
};

} // namespace

const LibraryIdentity& identity()
{
    return library;
}

const InterfaceEntry& pluginInterface()
{
    return interfaces[0];
}

const ClassEntry& pluginClass()
{
    return classes[0];
}

} // namespace ostrand
