// The four exported entry points of a component library. add_automation_server() compiles this file into
// the library; they are the only symbols it exports.
#include "platform/automation/EntryPoints.h"
#include "platform/automation/ServerFrame.h"

#include <type_traits>

#define AUTOMATION_ENTRY_POINT extern "C" __attribute__((visibility("default")))

AUTOMATION_ENTRY_POINT int32_t DllCanUnloadNow()
{
    return automation::server::canUnloadNow();
}

AUTOMATION_ENTRY_POINT int32_t DllGetClassObject(const automation::Guid* classId, const automation::Guid* interfaceId,
                                                 void** factory)
{
    return automation::server::getClassObject(automation::servedLibrary(), classId, interfaceId, factory);
}

AUTOMATION_ENTRY_POINT int32_t DllRegisterServer()
{
    return automation::server::registerServer(automation::servedLibrary());
}

AUTOMATION_ENTRY_POINT int32_t DllUnregisterServer()
{
    return automation::server::unregisterServer(automation::servedLibrary());
}

// The loader calls them through these types.
static_assert(std::is_same_v<decltype(&DllCanUnloadNow), automation::entry::CanUnloadNowFunction>);
static_assert(std::is_same_v<decltype(&DllGetClassObject), automation::entry::GetClassObjectFunction>);
static_assert(std::is_same_v<decltype(&DllRegisterServer), automation::entry::RegisterServerFunction>);
static_assert(std::is_same_v<decltype(&DllUnregisterServer), automation::entry::UnregisterServerFunction>);
