// `Dravel --list` over a record of 200 running tunnels against a Qt Core program that starts and
// exits (minimal_core), alternating in one run, each timed from exec to exit. The program exits 1
// when the median listing takes more than 1.25 times the Qt Core program's median, 2 when no
// measurement could be made. The one process that every entry names is stopped by its id.
//
// Usage: bench_list [Dravel-program [Qt-Core-program]]   (defaults: the ones of this build)

#include "platform/ProcessIdentity.h"
#include "platform/TunnelServices.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rounds = 41;
constexpr double ratioLimit = 1.25;
constexpr int firstPort = 1030;
constexpr int entryCount = 200;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The process the entries name. It dies with this program should that be killed before stopping it.
class Listener
{
public:
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    Listener()
    {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() == parent)
                ::execlp("sleep", "sleep", "infinity", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Listener()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

struct Run
{
    double milliseconds = -1;
    int status = -1;
};

// Runs `program` with `arguments`, its output into `out` and `err` (emptied first), timed from the
// spawn to its exit. The files are opened beforehand so that neither program's time includes that.
Run timedRun(const char* program, std::vector<const char*> arguments, const QString& out, const QString& err)
{
    const int outFd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = ::open(QFile::encodeName(err).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Run run;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    arguments.insert(arguments.begin(), program);
    arguments.push_back(nullptr);
    pid_t pid = 0;
    if (outFd >= 0 && errFd >= 0) {
        const auto start = Clock::now();
        if (::posix_spawn(&pid, program, &actions, nullptr, const_cast<char* const*>(arguments.data()), environ) == 0
            && ::waitpid(pid, &run.status, 0) == pid)
            run.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    ::posix_spawn_file_actions_destroy(&actions);
    if (outFd >= 0)
        ::close(outFd);
    if (errFd >= 0)
        ::close(errFd);
    return run;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool exitedCleanly(const Run& run)
{
    return run.milliseconds >= 0 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

void reportFailure(const char* program, const Run& run, const QString& err)
{
    if (run.milliseconds < 0)
        std::fprintf(stderr, "could not run %s\n", program);
    else
        std::fprintf(stderr, "%s failed (wait status %d):\n%s", program, run.status, contents(err).constData());
}

// What a listing must show: every entry, in port order, and nothing on its error stream (where
// skipped or broken entries would be reported).
bool listedEverything(const char* dravel, const Run& run, const QString& out, const QString& err)
{
    if (!exitedCleanly(run)) {
        reportFailure(dravel, run, err);
        return false;
    }
    const QList<QByteArray> lines = contents(out).split('\n');
    bool complete = lines.size() == entryCount + 1 && lines.back().isEmpty() && contents(err).isEmpty();
    for (int i = 0; complete && i < entryCount; ++i)
        complete = lines[i].startsWith(QByteArrayLiteral("port ") + QByteArray::number(firstPort + i) + " -> ");
    if (!complete)
        std::fprintf(stderr, "Dravel --list did not list the %d entries; it printed %d lines:\n%s%s", entryCount,
                     static_cast<int>(lines.size() - 1), contents(out).constData(), contents(err).constData());
    return complete;
}

// The 200 entries, written by the record itself so that they are in the form the listing reads.
bool recordEntries(const tunnel::ProcessIdentity& listener)
{
    const auto record = platform::makeTunnelRecord();
    const QDateTime started = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < entryCount; ++i) {
        tunnel::TunnelEntry entry;
        entry.listenPort = firstPort + i;
        entry.targetHost = QStringLiteral("host%1.example.org").arg(i);
        entry.targetPort = 443;
        if (i % 2)
            entry.certificate = QStringLiteral("/home/user/certificates/client%1.pem").arg(i);
        entry.listener = listener;
        entry.started = started.addSecs(-i);
        entry.startedBy
            = std::array{tunnel::StartedBy::Dravel, tunnel::StartedBy::Ostrand, tunnel::StartedBy::DravelTunnel}[i % 3];
        QString error;
        if (!record->add(entry, &error)) {
            std::fprintf(stderr, "could not record the entry for port %d: %s\n", entry.listenPort, qPrintable(error));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    const char* dravel = argc > 1 ? argv[1] : DRAVEL_PROGRAM;
    const char* core = argc > 2 ? argv[2] : MINIMAL_CORE_PROGRAM;

    QTemporaryDir work;
    const QString runtime = work.filePath(QStringLiteral("runtime"));
    // Both programs get this runtime folder; the user's own record is never touched.
    if (!work.isValid() || !QDir().mkpath(runtime + QStringLiteral("/dravel"))
        || ::chmod(QFile::encodeName(runtime + QStringLiteral("/dravel")).constData(), S_IRWXU) != 0
        || ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1) != 0) {
        std::fprintf(stderr, "could not prepare the runtime folder\n");
        return 2;
    }
    const Listener listener;
    const auto identity = platform::processIdentity(listener.pid());
    if (listener.pid() <= 0 || !identity) {
        std::fprintf(stderr, "the process for the entries did not start\n");
        return 2;
    }
    if (!recordEntries(*identity))
        return 2;

    const QString out = work.filePath(QStringLiteral("out"));
    const QString err = work.filePath(QStringLiteral("err"));
    std::vector<double> listings;
    std::vector<double> cores;
    std::printf("%d entries naming process %d; %d rounds after one untimed run of each\n", entryCount,
                static_cast<int>(listener.pid()), rounds);
    // Each run's output is checked before the next one overwrites it, outside the timed part.
    const auto listing = [&](Run& run) {
        run = timedRun(dravel, {"--list"}, out, err);
        return listedEverything(dravel, run, out, err);
    };
    const auto bareStart = [&](Run& run) {
        run = timedRun(core, {}, out, err);
        if (!exitedCleanly(run))
            reportFailure(core, run, err);
        return exitedCleanly(run);
    };
    for (int round = -1; round < rounds; ++round) { // round -1 warms both up, untimed
        Run listed;
        Run bare;
        // Alternating which goes first, so that neither always runs right after the other.
        if (!(round % 2 == 0 ? listing(listed) && bareStart(bare) : bareStart(bare) && listing(listed)))
            return 2;
        if (round < 0)
            continue;
        listings.push_back(listed.milliseconds);
        cores.push_back(bare.milliseconds);
        std::printf("round %2d: Dravel --list %7.2f ms   Qt Core program %7.2f ms\n", round + 1, listed.milliseconds,
                    bare.milliseconds);
        std::fflush(stdout);
    }

    const double listingMedian = median(listings);
    const double coreMedian = median(cores);
    const double ratio = listingMedian / coreMedian;
    std::printf("median Dravel --list with %d entries %.2f ms, median Qt Core program %.2f ms\n", entryCount,
                listingMedian, coreMedian);
    std::printf("ratio Dravel --list / Qt Core program %.3f (limit %.2f)\n", ratio, ratioLimit);
    return ratio <= ratioLimit ? 0 : 1;
}
