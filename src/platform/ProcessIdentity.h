#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// A running process as the kernel knows it: a process id is reused once its process has ended,
// the pair of id and start time is not.
struct ProcessIdentity
{
    int64_t pid = 0;
    uint64_t startTime = 0; // in clock ticks since boot

    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The identity of the running process `pid`; nothing when no such process runs (a zombie counts as ended).
std::optional<ProcessIdentity> processIdentity(int64_t pid);

// True while `identity` names the very process that was seen, not a later one with the same id.
bool isRunning(const ProcessIdentity& identity);

} // namespace platform
