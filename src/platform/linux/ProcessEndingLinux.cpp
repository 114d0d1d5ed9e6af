#include "../ProcessEnding.h"
#include "Pidfd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <poll.h>
#include <unistd.h>

#include <thread>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds killBound(2000);
constexpr auto pollInterval = std::chrono::milliseconds(20);

// Zero and negative ids address whole groups of processes, never one.
bool isSingleProcessId(int64_t pid)
{
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max();
}

int openProcessDescriptor(int64_t pid)
{
    return isSingleProcessId(pid) ? openPidfd(static_cast<pid_t>(pid)) : -1;
}

// A process descriptor keeps naming the process it was opened for, even after the id is reused:
// once its start time is confirmed, every signal sent through it reaches that process or none.
class PinnedProcess
{
public:
    explicit PinnedProcess(const ProcessIdentity& identity)
        : identity_(identity)
        , fd_(openProcessDescriptor(identity.pid))
    {
    }
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;
    ~PinnedProcess()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool running() const { return isRunning(identity_); }

    // 0 or the error number of the failed send.
    int signal(int number) const
    {
        if (!isSingleProcessId(identity_.pid))
            return ESRCH;
        const bool sent = fd_ >= 0 ? signalPidfd(fd_, number) : ::kill(static_cast<pid_t>(identity_.pid), number) == 0;
        return sent ? 0 : errno;
    }

    // True once the process has ended within `bound`.
    bool awaitEnd(std::chrono::milliseconds bound) const
    {
        const auto deadline = Clock::now() + bound;
        for (;;) {
            if (!running())
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            if (fd_ >= 0) {
                pollfd ended{fd_, POLLIN, 0};
                ::poll(&ended, 1, static_cast<int>(std::min(left, pollInterval).count()));
            } else {
                std::this_thread::sleep_for(std::min(left, pollInterval));
            }
        }
    }

private:
    ProcessIdentity identity_;
    int fd_;
};

ProcessEnding failed(const ProcessIdentity& identity, const QString& reason)
{
    return {ProcessEnding::Outcome::Failed, QStringLiteral("process %1: %2").arg(identity.pid).arg(reason)};
}

} // namespace

ProcessEnding endProcess(const ProcessIdentity& identity, std::chrono::milliseconds grace)
{
    // Opened before the check, so the process checked is the process signalled.
    const PinnedProcess process(identity);
    if (!process.running())
        return {ProcessEnding::Outcome::NotRunning, {}};
    if (const int error = process.signal(SIGTERM))
        return error == ESRCH ? ProcessEnding{ProcessEnding::Outcome::NotRunning, {}}
                              : failed(identity, QString::fromLocal8Bit(std::strerror(error)));
    if (process.awaitEnd(grace))
        return {ProcessEnding::Outcome::Terminated, {}};
    if (const int error = process.signal(SIGKILL); error != 0 && error != ESRCH)
        return failed(identity, QString::fromLocal8Bit(std::strerror(error)));
    if (process.awaitEnd(killBound))
        return {ProcessEnding::Outcome::Killed, {}};
    return failed(identity, QStringLiteral("still running after KILL"));
}

} // namespace platform
