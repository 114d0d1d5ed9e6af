#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

// Process descriptors through the system calls themselves: the C library's header of this
// distribution declares its wrappers without C linkage, so C++ cannot link them.

// A descriptor for the process `pid` that stays bound to that very process; -1 on failure.
inline int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Sends `signal` to the process of `pidfd`; true when it was sent.
inline bool signalPidfd(int pidfd, int signal)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

} // namespace platform
