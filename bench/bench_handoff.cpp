// The hand-off as the user meets it, through a real X server, against the 3.x wrapper's own start
// (exec to its detached daemon, the moment its start is complete), alternating in one run towards a
// local TLS server:
//   - `Dravel --tunnel ADDRESS`, from exec to exit with the address printed;
//   - Done in the window started with the address, from the click (the server's test extension) until
//     another program than the watcher owns the clipboard and the window is unmapped.
// The last line gives both ratios; the program exits 1 when `--tunnel` is above 1.15 or Done above
// 1.10, 2 when no measurement could be made. Every tunnel it starts is stopped again.

#include "LocalTlsServer.h"
#include "TlsServer.h"
#include "WrapperStart.h"
#include "XSession.h"
#include "platform/TunnelServices.h"
#include "tunnel/PortSearch.h"
#include "tunnel/ProbeSocket.h"
#include "tunnel/StunnelArguments.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int rounds = 21;
constexpr double tunnelLimit = 1.15;
constexpr double doneLimit = 1.10;
const QString windowTitle = QStringLiteral("Enter the HTTPS URL you would like to Kestrom");
// The centre of Done in the window, as the form places it.
constexpr int doneX = 448 + 81 / 2;
constexpr int doneY = 200 + 25 / 2;
// Between the window being mapped and the click: less than a user takes to reach the button.
constexpr auto beforeTheClick = std::chrono::milliseconds(300);

struct Run
{
    pid_t pid = 0;
    QString output; // file of its standard output
    QString errors; // file of its standard error
};

// Starts `arguments` with standard input from the null device and both output streams into files.
Run spawn(const QStringList& arguments, const QString& folder, const QString& name)
{
    Run run{0, folder + QLatin1Char('/') + name + QStringLiteral(".out"),
            folder + QLatin1Char('/') + name + QStringLiteral(".err")};
    std::vector<QByteArray> words;
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray output = QFile::encodeName(run.output);
    const QByteArray errors = QFile::encodeName(run.errors);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&run.pid, argv.front(), &actions, nullptr, argv.data(), environ) != 0)
        run.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// Waits for `pid` up to `bound`; its exit status, or -1 (then it is killed).
int awaitExit(pid_t pid, std::chrono::milliseconds bound)
{
    const auto deadline = BenchClock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (ended < 0)
            return -1;
        if (BenchClock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// The tunnel's port in `address` as handed out for the benchmark's target, or 0.
int32_t portOf(const QString& address)
{
    static const QString prefix = QStringLiteral("http://127.0.0.1:");
    static const QString path = QStringLiteral("/bench");
    if (!address.startsWith(prefix) || !address.endsWith(path))
        return 0;
    return address.mid(prefix.size(), address.size() - prefix.size() - path.size()).toInt();
}

enum class Outcome { Measured, PortLost, Failed };

class Bench
{
public:
    Bench(const QString& program, const QString& work, int32_t serverPort, XWatcher& watcher)
        : program_(program)
        , work_(work)
        , serverPort_(serverPort)
        , address_(QStringLiteral("https://127.0.0.1:%1/bench").arg(serverPort))
        , watcher_(watcher)
    {
    }

    Outcome tunnelCommand(double& elapsed)
    {
        const auto start = BenchClock::now();
        const Run run = spawn({program_, QStringLiteral("--tunnel"), address_}, work_, QStringLiteral("tunnel"));
        if (run.pid == 0)
            return failed("Dravel --tunnel did not start");
        const int status = awaitExit(run.pid, std::chrono::seconds(10));
        elapsed = millisecondsSince(start);
        const QString errors = fileText(run.errors);
        if (status != 0)
            return errors.contains(QLatin1String("taken by another program")) ? Outcome::PortLost
                                                                              : failed("Dravel --tunnel: " + errors);
        return usedAndStopped(fileText(run.output).trimmed());
    }

    Outcome done(double& elapsed)
    {
        QTemporaryDir config(work_ + QStringLiteral("/config.XXXXXX"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        watcher_.takeClipboard();
        const Run run = spawn({program_, address_}, work_, QStringLiteral("window"));
        if (run.pid == 0)
            return failed("Dravel did not start");
        const unsigned long window = watcher_.awaitMapped(windowTitle, BenchClock::now() + std::chrono::seconds(10));
        if (!window) {
            awaitExit(run.pid, std::chrono::milliseconds(0));
            return failed("the window was not shown");
        }
        std::this_thread::sleep_for(beforeTheClick);
        const auto clicked = watcher_.click(window, doneX, doneY);
        const std::optional<BenchClock::time_point> handedOff
            = watcher_.awaitHandOff(window, BenchClock::now() + std::chrono::seconds(10));
        if (!handedOff) {
            awaitExit(run.pid, std::chrono::milliseconds(0));
            return failed("no hand-off after the click on Done (a message shown?)");
        }
        elapsed = std::chrono::duration<double, std::milli>(*handedOff - clicked).count();
        const QString address = watcher_.clipboardText(BenchClock::now() + std::chrono::seconds(5));
        if (awaitExit(run.pid, std::chrono::seconds(10)) != 0)
            return failed("Dravel did not end well after Done: " + fileText(run.errors));
        return usedAndStopped(address);
    }

    Outcome wrapper(WrapperTimes& times)
    {
        const std::unique_ptr<tunnel::ProbeSocket> probe = platform::makeProbeSocket();
        const std::optional<int32_t> port
            = firstFreePort([&probe](int32_t candidate) { return isFreePort(*probe, candidate); });
        if (!port)
            return failed("no free port for the wrapper");
        const QStringList arguments = stunnelArguments(*port, QStringLiteral("127.0.0.1"), serverPort_, {});
        times = wrapperStart(QByteArrayLiteral(STUNNEL3_PROGRAM), arguments, *port);
        if (times.portLost)
            return Outcome::PortLost;
        return times.detached >= 0 && times.listening >= 0 ? Outcome::Measured : failed("the wrapper did not start");
    }

    // Untimed: the tunnel of `address` must bring back the server's page; then it is stopped.
    Outcome usedAndStopped(const QString& address)
    {
        const int32_t port = portOf(address);
        if (port == 0)
            return failed("not the address asked for: " + address);
        const bool usable = exchange(port, "GET / HTTP/1.0\r\n\r\n").startsWith("HTTP/1.0 200");
        const Run stop = spawn({program_, QStringLiteral("--stop-all")}, work_, QStringLiteral("stop"));
        const bool stopped = stop.pid != 0 && awaitExit(stop.pid, std::chrono::seconds(10)) == 0 && awaitFree(port);
        if (!usable || !stopped)
            return failed(usable ? "the tunnel could not be stopped" : "the tunnel did not answer");
        lastPort = port;
        return Outcome::Measured;
    }

    int32_t lastPort = 0;

private:
    static Outcome failed(const QString& why)
    {
        std::fprintf(stderr, "%s\n", qPrintable(why.trimmed()));
        return Outcome::Failed;
    }

    QString program_;
    QString work_;
    int32_t serverPort_;
    QString address_;
    XWatcher& watcher_;
};

// A program folder of its own: the built program and its window library, with the wrapper as its stunnel.
bool makeProgramFolder(const QString& folder)
{
    return QDir().mkpath(folder) && QFile::copy(QStringLiteral(DRAVEL_PROGRAM), folder + QStringLiteral("/Dravel"))
        && QFile::copy(QStringLiteral(DRAVEL_DESKTOP_LIBRARY), folder + QStringLiteral("/libDravelDesktop.so"))
        && QFile::link(QStringLiteral(STUNNEL3_PROGRAM), folder + QStringLiteral("/stunnel"));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const QString programFolder = work.path() + QStringLiteral("/app");
    // The record in memory, as a desktop session's runtime folder is.
    QTemporaryDir memory(QStringLiteral("/dev/shm/bench_handoff.XXXXXX"));
    const QString runtime = (memory.isValid() ? memory.path() : work.path()) + QStringLiteral("/run");
    if (!work.isValid() || !makeProgramFolder(programFolder) || !QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        std::fprintf(stderr, "could not make the program folder\n");
        return 2;
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    LocalTlsServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the local TLS server did not start\n");
        return 2;
    }
    PrivateXServer x;
    XWatcher watcher;
    if (!x.start() || !watcher.open(x.display())) {
        std::fprintf(stderr, "no private X server with the test and fixes extensions (Xvfb)\n");
        return 2;
    }
    qputenv("DISPLAY", x.display());
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");

    Bench bench(programFolder + QStringLiteral("/Dravel"), work.path(), server.port, watcher);
    std::vector<double> tunnels;
    std::vector<double> dones;
    std::vector<double> detached;
    std::vector<double> listening;
    int portsLost = 0;
    constexpr int portLossLimit = 20;
    for (int round = -1; round < rounds;) { // round -1 warms all up, untimed
        double tunnel = -1;
        double done = -1;
        WrapperTimes own;
        Outcome outcomes[3] = {Outcome::Failed, Outcome::Failed, Outcome::Failed};
        // Each round in another order, so that none always follows the same teardown.
        for (int step = 0; step < 3; ++step) {
            const int which = (step + round + 3) % 3;
            Outcome& outcome = outcomes[which];
            if (which == 0)
                outcome = bench.tunnelCommand(tunnel);
            else if (which == 1)
                outcome = bench.done(done);
            else
                outcome = bench.wrapper(own);
            if (outcome != Outcome::Measured)
                break;
        }
        const bool lost = std::any_of(std::begin(outcomes), std::end(outcomes),
                                      [](Outcome outcome) { return outcome == Outcome::PortLost; });
        if (lost && ++portsLost <= portLossLimit)
            continue; // the round again: another program took a port meanwhile
        if (std::any_of(std::begin(outcomes), std::end(outcomes),
                        [](Outcome outcome) { return outcome != Outcome::Measured; })) {
            std::fprintf(stderr, "a round failed; no comparison made\n");
            return 2;
        }
        if (round >= 0) {
            tunnels.push_back(tunnel);
            dones.push_back(done);
            detached.push_back(own.detached);
            listening.push_back(own.listening);
            std::printf("round %2d: port %d   --tunnel %7.2f ms   Done %7.2f ms   wrapper listening %7.2f ms, "
                        "detached %7.2f ms\n",
                        round + 1, static_cast<int>(bench.lastPort), tunnel, done, own.listening, own.detached);
        }
        ++round;
    }
    watcher.takeClipboard(); // the copy that kept the last address ends with it

    const double daemon = median(detached);
    const double tunnelRatio = median(tunnels) / daemon;
    const double doneRatio = median(dones) / daemon;
    std::printf("medians: --tunnel %.2f ms, Done %.2f ms, wrapper exec to listening %.2f ms, to detached daemon "
                "%.2f ms\n",
                median(tunnels), median(dones), median(listening), daemon);
    std::printf("ratios to the detached daemon: --tunnel %.3f (limit %.2f), Done %.3f (limit %.2f)\n", tunnelRatio,
                tunnelLimit, doneRatio, doneLimit);
    return tunnelRatio <= tunnelLimit && doneRatio <= doneLimit ? 0 : 1;
}
