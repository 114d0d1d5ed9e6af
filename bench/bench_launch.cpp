// The launch as the window does it, from the call of startStunnel with the real services to a
// listening tunnel of that launch, against the 3.x wrapper's own start with the same arguments (exec
// to listening, and exec to its detached daemon, the moment its own start is complete), alternating in
// one run, towards a local TLS server. The last line gives the ratio against the detached daemon; the
// program exits 1 when it is above 1.05, 2 when no measurement could be made. Every tunnel it starts
// is stopped by its id.

#include "LocalTlsServer.h"
#include "RecordingMessageBoxes.h"
#include "RecordingProcessStarter.h"
#include "TestFolders.h"
#include "TlsServer.h"
#include "WrapperStart.h"
#include "platform/Clipboard.h"
#include "platform/ProcessEnding.h"
#include "platform/SettingsStore.h"
#include "platform/TunnelServices.h"
#include "tunnel/StunnelArguments.h"
#include "window/ProgramHost.h"
#include "window/frmStunnelShell.h"

#include <QApplication>
#include <QFile>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = BenchClock;
constexpr int rounds = 41;
constexpr double ratioLimit = 1.05; // against the detached daemon

// Stops the process `identity` names, and only that one, and waits until it has gone.
bool stopTunnel(const tunnel::ProcessIdentity& identity)
{
    const platform::ProcessEnding ending = platform::endProcess(identity, std::chrono::seconds(5));
    return ending.outcome == platform::ProcessEnding::Outcome::Terminated
        || ending.outcome == platform::ProcessEnding::Outcome::Killed;
}

// A plain TCP connection to the server, closed at once; its time in ms, or -1.
double tcpConnectMs(int port)
{
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected ? millisecondsSince(start) : -1;
}

// The real starter, remembering its last launch so that the tunnel can be stopped by its id.
class RememberingStarter final : public tunnel::TunnelStarter
{
public:
    tunnel::TunnelLaunch start(const QString& program, const QStringList& arguments, int32_t listenPort) override
    {
        last = real_->start(program, arguments, listenPort);
        return last;
    }
    bool holdsListener(const tunnel::ProcessIdentity& owner, int32_t listenPort) override
    {
        return real_->holdsListener(owner, listenPort);
    }
    void stop(const tunnel::ProcessIdentity& owner) override { real_->stop(owner); }

    tunnel::TunnelLaunch last;

private:
    std::unique_ptr<tunnel::TunnelStarter> real_ = platform::makeTunnelStarter();
};

enum class Outcome { Measured, PortLost, Failed };

Outcome windowRound(frmStunnelShell& window, RememberingStarter& tunnels, int32_t serverPort, double& elapsed)
{
    const auto start = Clock::now();
    const bool started = window.startStunnel(QStringLiteral("127.0.0.1"), serverPort);
    elapsed = millisecondsSince(start);
    if (!started) {
        // The machine is shared: another program may take the window's port between two rounds.
        const bool lost = window.lastError.contains(QLatin1String("no longer free"))
            || window.lastError.contains(QLatin1String("taken by another program"));
        std::fprintf(stderr, "the launch failed: %s\n", qPrintable(window.lastError));
        return lost ? Outcome::PortLost : Outcome::Failed;
    }
    const bool usable = exchange(window.listenPort, "GET / HTTP/1.0\r\n\r\n").startsWith("HTTP/1.0 200");
    if (!stopTunnel(tunnels.last.owner) || !awaitFree(window.listenPort) || !usable) {
        std::fprintf(stderr, "the tunnel %s\n", usable ? "could not be stopped" : "did not answer");
        return Outcome::Failed;
    }
    return Outcome::Measured;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TestFolders folders;
    if (!QFile::link(QStringLiteral(STUNNEL3_PROGRAM), folders.stunnelPath())) {
        std::fprintf(stderr, "could not link %s into the program folder\n", STUNNEL3_PROGRAM);
        return 2;
    }
    LocalTlsServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the local TLS server did not start\n");
        return 2;
    }
    const auto settings = platform::makeUserSettingsStore();
    const auto clipboard = platform::makeToolkitClipboard();
    RecordingMessageBoxes messages;
    RecordingProcessStarter processes;
    RememberingStarter tunnels;
    const auto reachability = platform::makeReachability();
    const auto record = platform::makeTunnelRecord();
    ProgramHost host(*clipboard);
    frmStunnelShell window(ShellServices{*settings, messages, processes, tunnels, *reachability, *record, *clipboard,
                                         host, folders.programFolder(), tunnel::StartedBy::Dravel});
    std::vector<double> launches;
    std::vector<double> wrapper;
    std::vector<double> detached;
    std::vector<double> checks;
    std::vector<double> connects;
    bool failed = false;
    int portsLost = 0;
    constexpr int portLossLimit = 20;
    for (int round = -1; round < rounds && !failed;) { // round -1 warms both up, untimed
        if (!window.form()) {
            window.show(); // chooses the port afresh
            if (window.listenPort == 0) {
                std::fprintf(stderr, "the window found no free port\n");
                return 2;
            }
        }
        const QStringList arguments = stunnelArguments(window.listenPort, QStringLiteral("127.0.0.1"), server.port, {});
        // Alternating which goes first, so that neither always follows the other's teardown.
        double launch = -1;
        Outcome outcome = Outcome::Failed;
        WrapperTimes own;
        if (round % 2 == 0) {
            outcome = windowRound(window, tunnels, server.port, launch);
            if (outcome == Outcome::Measured)
                own = wrapperStart(QByteArrayLiteral(STUNNEL3_PROGRAM), arguments, window.listenPort);
        } else {
            own = wrapperStart(QByteArrayLiteral(STUNNEL3_PROGRAM), arguments, window.listenPort);
            if (own.listening >= 0 && !own.portLost)
                outcome = windowRound(window, tunnels, server.port, launch);
        }
        if ((outcome == Outcome::PortLost || own.portLost) && ++portsLost <= portLossLimit) {
            window.close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            continue; // the round again, on the next free port
        }
        // What the target check costs: the whole check, against a bare TCP connection to the same server.
        const auto checkStart = Clock::now();
        const tunnel::ReachAnswer answer = reachability->check(QStringLiteral("127.0.0.1"), server.port, std::nullopt);
        const double check = millisecondsSince(checkStart);
        const double connect = tcpConnectMs(server.port);
        failed
            = outcome != Outcome::Measured || own.listening < 0 || own.detached < 0 || !answer.reachable || connect < 0;
        if (round >= 0 && !failed) {
            checks.push_back(check);
            connects.push_back(connect);
            launches.push_back(launch);
            wrapper.push_back(own.listening);
            detached.push_back(own.detached);
            std::printf("round %2d: port %d   launch %7.2f ms   wrapper listening %7.2f ms, detached %7.2f ms\n",
                        round + 1, static_cast<int>(window.listenPort), launch, own.listening, own.detached);
        }
        ++round;
    }
    window.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (failed) {
        std::fprintf(stderr, "a round failed; no comparison made\n");
        return 2;
    }

    std::printf("median target check %.3f ms, bare TCP connection %.3f ms: the check adds %.3f ms\n", median(checks),
                median(connects), median(checks) - median(connects));
    const double launch = median(launches);
    const double own = median(wrapper);
    const double ratio = launch / own;
    // A daemonizing tunnel is this launch's once its started process has left it to the daemon,
    // which the wrapper does only after logging its start: that is the fair anchor.
    const double daemon = median(detached);
    std::printf("median launch to usable tunnel %.2f ms, median wrapper exec to listening %.2f ms, ratio %.3f\n",
                launch, own, ratio);
    const double detachedRatio = launch / daemon;
    std::printf("median launch %.2f ms, median wrapper exec to detached daemon %.2f ms, ratio %.3f (limit %.2f)\n",
                launch, daemon, detachedRatio, ratioLimit);
    return detachedRatio <= ratioLimit ? 0 : 1;
}
