#include "platform/ProcessEnding.h"

#include "Pidfd.h"
#include "platform/ProcessIdentity.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    explicit PinnedProcess(const tunnel::ProcessIdentity& identity)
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

    const tunnel::ProcessIdentity& identity() const { return identity_; }
    bool running() const { return isRunning(identity_); }
    int fd() const { return fd_; }

    // 0 or the error number of the failed send.
    int signal(int number) const
    {
        if (!isSingleProcessId(identity_.pid))
            return ESRCH;
        const bool sent = fd_ >= 0 ? signalPidfd(fd_, number) : ::kill(static_cast<pid_t>(identity_.pid), number) == 0;
        return sent ? 0 : errno;
    }

private:
    tunnel::ProcessIdentity identity_;
    int fd_;
};

struct Stopping
{
    std::unique_ptr<PinnedProcess> process;
    ProcessEnding ending;
    bool waiting = false; // signalled, not seen to end yet
};

// Waits until none of `stoppings` is waiting any more or `bound` has passed.
void awaitEnds(std::vector<Stopping>& stoppings, std::chrono::milliseconds bound)
{
    const auto deadline = Clock::now() + bound;
    for (;;) {
        std::vector<pollfd> descriptors;
        bool anyWaiting = false;
        for (Stopping& stopping : stoppings) {
            if (!stopping.waiting)
                continue;
            if (!stopping.process->running()) {
                stopping.waiting = false;
                continue;
            }
            anyWaiting = true;
            if (stopping.process->fd() >= 0)
                descriptors.push_back({stopping.process->fd(), POLLIN, 0});
        }
        if (!anyWaiting)
            return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return;
        const auto wait = std::min(left, pollInterval);
        if (descriptors.empty())
            std::this_thread::sleep_for(wait);
        else
            ::poll(descriptors.data(), descriptors.size(), static_cast<int>(wait.count()));
    }
}

ProcessEnding failed(const tunnel::ProcessIdentity& identity, const QString& reason)
{
    return {ProcessEnding::Outcome::Failed, QStringLiteral("process %1: %2").arg(identity.pid).arg(reason)};
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Sends `number` to every stopping still waiting; a process found gone is marked with `gone`.
void signalWaiting(std::vector<Stopping>& stoppings, int number, ProcessEnding::Outcome sentOutcome,
                   ProcessEnding::Outcome gone)
{
    for (Stopping& stopping : stoppings) {
        if (!stopping.waiting)
            continue;
        if (const int error = stopping.process->signal(number)) {
            stopping.waiting = false;
            stopping.ending
                = error == ESRCH ? ProcessEnding{gone, {}} : failed(stopping.process->identity(), systemText(error));
        } else {
            stopping.ending = {sentOutcome, {}};
        }
    }
}

} // namespace

QList<ProcessEnding> endProcesses(const QList<tunnel::ProcessIdentity>& identities, std::chrono::milliseconds grace)
{
    std::vector<Stopping> stoppings;
    for (const tunnel::ProcessIdentity& identity : identities) {
        // Opened before the check, so the process checked is the process signalled.
        Stopping stopping{std::make_unique<PinnedProcess>(identity), {ProcessEnding::Outcome::NotRunning, {}}, false};
        stopping.waiting = stopping.process->running();
        stoppings.push_back(std::move(stopping));
    }
    signalWaiting(stoppings, SIGTERM, ProcessEnding::Outcome::Terminated, ProcessEnding::Outcome::NotRunning);
    awaitEnds(stoppings, grace);
    signalWaiting(stoppings, SIGKILL, ProcessEnding::Outcome::Killed, ProcessEnding::Outcome::Terminated);
    awaitEnds(stoppings, killBound);

    QList<ProcessEnding> endings;
    for (const Stopping& stopping : stoppings)
        endings.append(stopping.waiting
                           ? failed(stopping.process->identity(), QStringLiteral("still running after KILL"))
                           : stopping.ending);
    return endings;
}

ProcessEnding endProcess(const tunnel::ProcessIdentity& identity, std::chrono::milliseconds grace)
{
    return endProcesses({identity}, grace).constFirst();
}

} // namespace platform
