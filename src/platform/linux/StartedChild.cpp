#include "StartedChild.h"

#include "platform/ProcessEnding.h"
#include "platform/ProcessIdentity.h"

#include "ChildReaper.h"
#include "Pidfd.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <thread>
#include <unistd.h>

namespace platform {

int spawnProgram(const char* path, char* const argv[], char* const envp[], int errorFd, pid_t* pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errorFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int result = ::posix_spawn(pid, path, &actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

StartedChild::StartedChild(pid_t pid)
    : pid_(pid)
    , pidfd_(openPidfd(pid))
{
}

StartedChild::~StartedChild()
{
    if (ending_) {
        if (pidfd_ >= 0)
            ::close(pidfd_);
    } else if (!collect(WNOHANG)) {
        collectInBackground(pid_, pidfd_);
    }
}

bool StartedChild::awaitEnd(std::chrono::microseconds timeout)
{
    if (ending_)
        return true;
    if (pidfd_ >= 0) {
        pollfd ready{pidfd_, POLLIN, 0};
        const auto nanoseconds = std::chrono::nanoseconds(timeout).count();
        const timespec span{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
        if (::ppoll(&ready, 1, &span, nullptr) <= 0)
            return false;
    } else {
        std::this_thread::sleep_for(timeout); // a kernel without process descriptors: a plain tick
    }
    return collect(WNOHANG);
}

void StartedChild::stop()
{
    if (awaitEnd(std::chrono::microseconds(0)))
        return;
    // Our child until collected, so its id cannot pass to another process meanwhile.
    if (const auto identity = processIdentity(pid_))
        endProcess(*identity, std::chrono::milliseconds(500));
    awaitEnd(std::chrono::seconds(1));
}

bool StartedChild::collect(int options)
{
    siginfo_t info{};
    const int result = pidfd_ >= 0
        ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | options)
        : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | options);
    if (result != 0 || info.si_pid == 0)
        return false;
    ending_ = info;
    return true;
}

} // namespace platform
