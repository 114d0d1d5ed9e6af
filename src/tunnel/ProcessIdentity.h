#pragma once

#include <cstdint>

namespace tunnel {

// A running process as the kernel knows it: a process id is reused once its process has ended,
// the pair of id and start time is not.
struct ProcessIdentity
{
    int64_t pid = 0;
    uint64_t startTime = 0; // in clock ticks since boot

    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

} // namespace tunnel
