#pragma once

#include "platform/automation/Identity.h"

namespace kestrom {

// Dispatch identifiers of the `_clsKestrom` interface.
constexpr automation::DispId prepareKestromId = 0x60030000;
constexpr automation::DispId lastAddressId = 0x60030001;

// The identity of the library "Kestrom", read by name lookup and by registration.
const automation::LibraryIdentity& identity();
const automation::InterfaceEntry& kestromInterface();
const automation::ClassEntry& kestromClass();

} // namespace kestrom
