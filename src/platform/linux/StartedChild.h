#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>

namespace platform {

// Starts `path` with `argv` and `envp` in a new session without a terminal: standard input and
// output on the null device, standard error to `errorFd` (or the null device), every other
// descriptor closed, signals as a fresh program has them. 0, or the error of the start.
int spawnProgram(const char* path, char* const argv[], char* const envp[], int errorFd, pid_t* pid);

// A started program: our child until it has been collected, here or, when it still runs as this
// object goes, by a thread of its own.
class StartedChild
{
public:
    explicit StartedChild(pid_t pid);
    ~StartedChild();
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;

    pid_t pid() const { return pid_; }
    // How it ended, once it has.
    const std::optional<siginfo_t>& ending() const { return ending_; }
    bool endedWell() const { return ending_ && ending_->si_code == CLD_EXITED && ending_->si_status == 0; }

    // Waits up to `timeout` for the program to end, woken the moment it does; true once it has
    // ended and was collected.
    bool awaitEnd(std::chrono::microseconds timeout);
    // Stops it unless it has ended (TERM, a short grace, KILL) and collects it.
    void stop();

private:
    bool collect(int options);

    pid_t pid_;
    int pidfd_;
    std::optional<siginfo_t> ending_;
};

} // namespace platform
