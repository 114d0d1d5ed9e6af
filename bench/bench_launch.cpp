// The launch as the window does it, from the call of startStunnel with the real services to a
// listening tunnel of that launch, against the 3.x wrapper's own start with the same arguments (exec
// to listening, and exec to its detached daemon, the moment its own start is complete), alternating in
// one run, towards a local TLS server. The last line gives the ratio against the detached daemon; the
// program exits 1 when it is above 1.05, 2 when no measurement could be made. Every tunnel it starts
// is stopped by its id.

#include "RecordingMessageBoxes.h"
#include "RecordingProcessStarter.h"
#include "TestFolders.h"
#include "TlsServer.h"
#include "platform/Clipboard.h"
#include "platform/ProcessEnding.h"
#include "platform/SettingsStore.h"
#include "platform/TunnelServices.h"
#include "platform/linux/LaunchMark.h"
#include "platform/linux/StartedChild.h"
#include "tunnel/StunnelArguments.h"
#include "window/ProgramHost.h"
#include "window/frmStunnelShell.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rounds = 41;
constexpr double ratioLimit = 1.05; // against the detached daemon
constexpr auto listenBound = std::chrono::seconds(5);

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

sockaddr_in loopback(int32_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// True once something listens on 127.0.0.1:port: a bind with address reuse then fails, while the
// tunnel's own bind, also with address reuse, is never hindered by it.
bool listensOn(int32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    const bool held = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    return held;
}

// Stops the process `identity` names, and only that one, and waits until it has gone.
bool stopTunnel(const tunnel::ProcessIdentity& identity)
{
    const platform::ProcessEnding ending = platform::endProcess(identity, std::chrono::seconds(5));
    return ending.outcome == platform::ProcessEnding::Outcome::Terminated
        || ending.outcome == platform::ProcessEnding::Outcome::Killed;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
    return connected ? msSince(start) : -1;
}

bool awaitFree(int32_t port)
{
    const auto deadline = Clock::now() + listenBound;
    while (listensOn(port))
        if (Clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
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

// `openssl s_server` on 127.0.0.1 with a fresh self-signed certificate, answering with its status page.
class TlsServer
{
public:
    bool start()
    {
        const QString key = folder_.filePath(QStringLiteral("key.pem"));
        const QString certificate = folder_.filePath(QStringLiteral("cert.pem"));
        QProcess request;
        request.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       key, "-out", certificate, "-days", "1", "-subj", "/CN=127.0.0.1"});
        if (!request.waitForFinished(30000) || request.exitCode() != 0)
            return false;
        port = ephemeralPort();
        server_.start(QStringLiteral("openssl"),
                      {"s_server", "-quiet", "-www", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-cert",
                       certificate, "-key", key});
        const auto deadline = Clock::now() + listenBound;
        while (!listensOn(port))
            if (Clock::now() > deadline || server_.state() == QProcess::NotRunning)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    ~TlsServer()
    {
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished(5000);
    }

    int32_t port = 0;

private:
    QTemporaryDir folder_;
    QProcess server_;
};

struct WrapperTimes
{
    double listening = -1; // from exec until its listener is there
    double detached = -1; // from exec until the started process has exited, leaving its daemon
    bool portLost = false;
};

// One start of the wrapper as a user would run it, timed from exec until it listens. Marked like
// a launch, so that its daemon can be stopped afterwards without knowing its id.
WrapperTimes wrapperRound(const QStringList& arguments, int32_t port)
{
    const platform::LaunchMark mark;
    std::vector<QByteArray> words{QByteArrayLiteral(STUNNEL3_PROGRAM)};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> environment{mark.environmentEntry()};
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    WrapperTimes times;
    times.portLost = listensOn(port);
    const auto start = Clock::now();
    pid_t pid = 0;
    // Started as a launch starts it (session, streams, descriptors, signals), so that only the
    // wait for the listener differs.
    if (!times.portLost && platform::spawnProgram(argv.front(), argv.data(), envp.data(), -1, &pid) == 0) {
        bool listening = false;
        while (!(listening = listensOn(port)) && Clock::now() < start + listenBound)
            std::this_thread::sleep_for(std::chrono::microseconds(20)); // about 0.1 ms a look, sparing a core
        if (listening)
            times.listening = millisecondsSince(start);
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) // the started process exits once its daemon runs
            times.detached = millisecondsSince(start);
        // It could not listen: another program took the port, and what listens is that one.
        times.portLost = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    platform::stopMarkedProcesses(mark);
    if (times.portLost)
        return times; // the round goes again on another port
    return awaitFree(port) ? times : WrapperTimes{};
}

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
    TlsServer server;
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
                own = wrapperRound(arguments, window.listenPort);
        } else {
            own = wrapperRound(arguments, window.listenPort);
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
        const double check = msSince(checkStart);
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
