#pragma once

#include "Guid.h"

#include <cstdint>

// The four C entry points every component library exports, as the loader and the registration
// command see them. Results are 32-bit status codes: 0 is success, failures use the codes of Failure.h.
namespace automation::entry {

constexpr const char* canUnloadNowName = "DllCanUnloadNow";
constexpr const char* getClassObjectName = "DllGetClassObject";
constexpr const char* registerServerName = "DllRegisterServer";
constexpr const char* unregisterServerName = "DllUnregisterServer";

constexpr int32_t Success = 0;
// The answers of the can-unload entry point.
constexpr int32_t MayUnload = 0;
constexpr int32_t NotNow = 1;

// May the library be unloaded now: MayUnload when none of its objects lives and no lock is held.
using CanUnloadNowFunction = int32_t (*)();
// Hands out, in `*factory`, a new reference to the class factory of `classId`; `interfaceId` may be null
// or must name the class factory interface.
using GetClassObjectFunction = int32_t (*)(const Guid* classId, const Guid* interfaceId, void** factory);
// Writes (or removes) the registry file entries of the library's classes, class names, interfaces and the
// library itself.
using RegisterServerFunction = int32_t (*)();
using UnregisterServerFunction = int32_t (*)();

} // namespace automation::entry
