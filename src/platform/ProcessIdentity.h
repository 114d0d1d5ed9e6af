#pragma once

#include "tunnel/ProcessIdentity.h"

#include <cstdint>
#include <optional>

namespace platform {

// The identity of the running process `pid`; nothing when no such process runs (a zombie counts as ended).
std::optional<tunnel::ProcessIdentity> processIdentity(int64_t pid);

// True while `identity` names the very process that was seen, not a later one with the same id.
bool isRunning(const tunnel::ProcessIdentity& identity);

} // namespace platform
