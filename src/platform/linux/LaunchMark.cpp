#include "LaunchMark.h"

#include "ProcessTable.h"

#include <QRandomGenerator>

#include "Pidfd.h"
#include <chrono>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto termGrace = std::chrono::milliseconds(500);
constexpr auto killGrace = std::chrono::milliseconds(1000);
constexpr int stopRounds = 3; // a process may fork while the others are being stopped

struct Target
{
    int pidfd;
    bool ended = false;
};

// Waits until every target has ended or the time is up; true when all have.
bool awaitEnd(std::vector<Target>& targets, Clock::duration grace)
{
    const auto deadline = Clock::now() + grace;
    for (;;) {
        std::vector<pollfd> open;
        std::vector<Target*> owners;
        for (Target& target : targets)
            if (!target.ended) {
                open.push_back({target.pidfd, POLLIN, 0});
                owners.push_back(&target);
            }
        if (open.empty())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        if (::poll(open.data(), open.size(), static_cast<int>(left)) < 0)
            continue;
        for (size_t i = 0; i < open.size(); ++i)
            if (open[i].revents != 0)
                owners[i]->ended = true;
    }
}

} // namespace

LaunchMark::LaunchMark()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    entry_ = QByteArray(variableName()) + '=' + QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

const char* LaunchMark::variableName()
{
    return "DRAVEL_LAUNCH";
}

bool LaunchMark::carriedBy(int64_t pid) const
{
    const QByteArray environment = processEnvironment(pid);
    for (qsizetype at = environment.indexOf(entry_); at >= 0; at = environment.indexOf(entry_, at + 1)) {
        const qsizetype end = at + entry_.size();
        if ((at == 0 || environment[at - 1] == '\0') && (end == environment.size() || environment[end] == '\0'))
            return true;
    }
    return false;
}

std::vector<int64_t> LaunchMark::carriers() const
{
    std::vector<int64_t> marked;
    for (const int64_t pid : processIds())
        if (carriedBy(pid))
            marked.push_back(pid);
    return marked;
}

void stopMarkedProcesses(const LaunchMark& mark)
{
    for (int round = 0; round < stopRounds; ++round) {
        std::vector<Target> targets;
        for (const int64_t pid : mark.carriers()) {
            const int pidfd = openPidfd(static_cast<pid_t>(pid));
            // Checked again through the descriptor: the id may have passed to another process.
            if (pidfd < 0)
                continue;
            if (mark.carriedBy(pid) && signalPidfd(pidfd, SIGTERM))
                targets.push_back({pidfd});
            else
                ::close(pidfd);
        }
        if (targets.empty())
            return;
        if (!awaitEnd(targets, termGrace)) {
            for (const Target& target : targets)
                if (!target.ended)
                    signalPidfd(target.pidfd, SIGKILL);
            awaitEnd(targets, killGrace);
        }
        for (const Target& target : targets)
            ::close(target.pidfd);
    }
}

} // namespace platform
