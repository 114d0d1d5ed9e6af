#pragma once

#include "platform/automation/Identity.h"

namespace ostrand {

// Dispatch identifiers of the `_plugin` interface.
constexpr automation::DispId setHostId = 0x60030000;
constexpr automation::DispId startUpId = 0x60030001;

// The identity of the library: its name, version, locale, identifiers and the method table that both
// name lookup and registration read.
const automation::LibraryIdentity& identity();
const automation::InterfaceEntry& pluginInterface();
const automation::ClassEntry& pluginClass();

} // namespace ostrand
