#include "platform/TunnelServices.h"
#include "tunnel/TunnelMessages.h"

#include "LaunchMark.h"
#include "ListenerClaim.h"
#include "StartedChild.h"
#include "TunnelFailureText.h"
#include "platform/ProcessEnding.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr auto listenerBound = std::chrono::seconds(3);
// Between two looks at the socket tables the wait grows from well under a millisecond, so that a
// listener is seen soon after it appears without a busy loop; the program's end wakes it at once.
constexpr auto firstWait = microseconds(50);
constexpr auto longestWait = microseconds(250);
// A daemonizing tunnel listens before it forks and exits; while the started process runs on
// after its launch holds the listener, it is taken as a tunnel in the foreground once this much
// time has passed.
constexpr auto foregroundGrace = milliseconds(100);
// A listener that no process of the launch holds in this many looks in a row is another program's.
constexpr int unsureLimit = 3;
constexpr auto carrierLookInterval = milliseconds(10);
constexpr qsizetype errorOutputLimit = 64 * 1024;
constexpr auto stopGrace = milliseconds(500);

// An unlinked file for the program's standard error: unlike a pipe, it never breaks once we stop
// reading, so a tunnel that runs on after us cannot die of a broken pipe.
int unlinkedTemporaryFile()
{
    QByteArray name = QFile::encodeName(QDir::tempPath()) + "/tunnel-stderr-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.constData());
    return fd;
}

QByteArray errorOutput(int fd)
{
    QByteArray output;
    char buffer[4096];
    while (fd >= 0 && output.size() < errorOutputLimit) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, output.size());
        if (n <= 0)
            break;
        output.append(buffer, n);
    }
    return output;
}

// Our environment with the launch's mark in front; a mark inherited from elsewhere is dropped.
std::vector<QByteArray> markedEnvironment(const LaunchMark& mark)
{
    const QByteArray inherited = QByteArray(LaunchMark::variableName()) + '=';
    std::vector<QByteArray> entries{mark.environmentEntry()};
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, inherited.constData(), inherited.size()) != 0)
            entries.emplace_back(*entry);
    return entries;
}

std::vector<char*> pointers(std::vector<QByteArray>& words)
{
    std::vector<char*> list;
    for (QByteArray& word : words)
        list.push_back(word.data());
    list.push_back(nullptr);
    return list;
}

tunnel::TunnelLaunch failure(const QString& error)
{
    tunnel::TunnelLaunch launch;
    launch.error = error;
    return launch;
}

tunnel::TunnelLaunch taken(uint16_t port)
{
    tunnel::TunnelLaunch launch = failure(tunnelmessages::portTakenByAnother(port));
    launch.portTaken = true;
    return launch;
}

tunnel::TunnelLaunch success(const tunnel::ProcessIdentity& owner)
{
    tunnel::TunnelLaunch launch;
    launch.listening = true;
    launch.owner = owner;
    return launch;
}

// Watches the started program and the port until the launch's outcome is known.
tunnel::TunnelLaunch awaitListener(StartedChild& child, uint16_t port, const LaunchMark& mark, int errorFd)
{
    const auto deadline = Clock::now() + listenerBound;
    auto wait = microseconds(firstWait);
    int unsure = 0;
    auto heldSince = Clock::time_point::max(); // max: not held by the launch
    auto nextCarrierLook = Clock::now();
    bool tablesUnreadable = false;
    tunnel::ProcessIdentity daemon;
    for (;;) {
        const bool ended = child.ending().has_value();
        using Kind = ListenerClaim::Kind;
        // A daemon seen holding the listener before the started process left needs no search.
        ListenerClaim claim = ended && daemon.pid != 0 && ownsListener(daemon, port)
            ? ListenerClaim{Kind::Ours, daemon}
            : claimListener(port, mark, child.pid());
        if (claim.kind == Kind::Ours && claim.owner.pid != child.pid())
            daemon = claim.owner;
        if (ended && !child.endedWell()) {
            // Once the started process has gone, a daemon it forked shows in the process table.
            if (claim.kind == Kind::Unsure)
                claim = claimListener(port, mark, child.pid());
            if (claim.kind == Kind::Foreign || claim.kind == Kind::Unsure)
                return taken(port);
            return failure(endedDescription(*child.ending(), errorOutput(errorFd)));
        }
        unsure = claim.kind == Kind::Unsure ? unsure + 1 : 0;
        tablesUnreadable = claim.kind == Kind::Unreadable;
        if (claim.kind == Kind::Foreign || unsure >= unsureLimit)
            return taken(port);
        if (claim.kind == Kind::Ours) {
            // The started process has the last word: a daemonizing one exits right after its fork
            // (and may fail doing so), one in the foreground keeps running.
            const auto now = Clock::now();
            heldSince = std::min(heldSince, now);
            if (ended || now - heldSince >= foregroundGrace)
                return success(claim.owner);
        } else {
            heldSince = Clock::time_point::max();
        }
        if (ended && claim.kind == Kind::Nobody && Clock::now() >= nextCarrierLook) {
            // Ended well without a listener: a daemon it left may still be coming up.
            if (mark.carriers().empty())
                return failure(tunnelmessages::endedWithoutListening(port));
            nextCarrierLook = Clock::now() + carrierLookInterval;
        }
        if (Clock::now() >= deadline)
            return failure(tablesUnreadable ? tunnelmessages::socketTablesUnreadable()
                                            : tunnelmessages::notListeningWithin(port, listenerBound.count()));
        if (!ended && child.awaitEnd(wait))
            continue; // looked at again at once: a daemon it forked may hold the listener by now
        if (ended)
            std::this_thread::sleep_for(wait);
        wait = std::min<microseconds>(wait * 2, longestWait);
    }
}

class LinuxTunnelStarter final : public tunnel::TunnelStarter
{
public:
    tunnel::TunnelLaunch start(const QString& program, const QStringList& arguments, int32_t listenPort) override
    {
        if (listenPort < 1 || listenPort > 65535)
            return failure(tunnelmessages::notAListenPort(listenPort));
        const auto port = static_cast<uint16_t>(listenPort);

        std::vector<QByteArray> words{QFile::encodeName(program)};
        for (const QString& argument : arguments)
            words.push_back(QFile::encodeName(argument));
        if (std::any_of(words.begin(), words.end(), [](const QByteArray& word) { return word.contains('\0'); }))
            return failure(tunnelmessages::argumentHoldsNul());
        std::vector<char*> argv = pointers(words);
        const LaunchMark mark;
        std::vector<QByteArray> environment = markedEnvironment(mark);
        std::vector<char*> envp = pointers(environment);

        const int errorFd = unlinkedTemporaryFile();
        pid_t pid = 0;
        const int spawnError = spawnProgram(words.front().constData(), argv.data(), envp.data(), errorFd, &pid);
        tunnel::TunnelLaunch launch;
        if (spawnError != 0) {
            launch = failure(QString::fromLocal8Bit(::strerror(spawnError)));
        } else {
            StartedChild child(pid);
            launch = awaitListener(child, port, mark, errorFd);
            // A failed launch must not come up later: all of it goes, a daemon it forked included,
            // and the started process even if it dropped the mark.
            if (!launch.listening) {
                stopMarkedProcesses(mark);
                child.stop();
            }
        }
        if (errorFd >= 0)
            ::close(errorFd);
        return launch;
    }

    bool holdsListener(const tunnel::ProcessIdentity& owner, int32_t listenPort) override
    {
        return listenPort >= 1 && listenPort <= 65535 && ownsListener(owner, static_cast<uint16_t>(listenPort));
    }

    void stop(const tunnel::ProcessIdentity& owner) override { endProcess(owner, stopGrace); }
};

} // namespace

std::unique_ptr<tunnel::TunnelStarter> makeTunnelStarter()
{
    return std::make_unique<LinuxTunnelStarter>();
}

} // namespace platform
