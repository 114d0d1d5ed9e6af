// The window's worst-case port search (1030-1229 held by real listeners, 1230 free) against a bare
// bind/close loop over the same 201 ports, in one run. The search must stay within 2x of the loop:
// the program exits 1 when it does not, 2 when the measurement itself could not be made.

#include "PortHolder.h"
#include "ShellFixture.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t firstPort = 1030;
constexpr int32_t lastPort = 1230;
constexpr double ratioLimit = 2.0;
constexpr int rounds = 5; // the two benchmarks alternate, so a change of load hits both
constexpr double minSecondsPerRun = 0.2; // keeps the ports held briefly: other runs share the range
constexpr int rangeAttempts = 30;
constexpr auto rangeRetryDelay = std::chrono::seconds(10);

const char* const searchName = "portSearchOnLoadedWindow";
const char* const loopName = "bareBindCloseLoop";

// The search of the window's start-up: the first port of 1030..1230 that IsFreePort accepts.
int32_t searchAsTheWindowDoes(frmStunnelShell& window)
{
    for (int32_t port = firstPort; port <= lastPort; ++port)
        if (window.IsFreePort(port))
            return port;
    return 0;
}

// One plain socket bound to 0.0.0.0:port without address reuse, then closed.
bool bindAndClose(int32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

void portSearchOnLoadedWindow(benchmark::State& state, frmStunnelShell* window)
{
    for (auto _ : state) {
        const int32_t found = searchAsTheWindowDoes(*window);
        if (found != lastPort) {
            state.SkipWithError("the search did not end at 1230: another run holds or freed ports of the range");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
}

void bareBindCloseLoop(benchmark::State& state)
{
    for (auto _ : state) {
        int freePorts = 0;
        for (int32_t port = firstPort; port <= lastPort; ++port)
            freePorts += bindAndClose(port) ? 1 : 0;
        if (freePorts != 1) {
            state.SkipWithError("not exactly one free port in 1030-1230: another run uses the range");
            break;
        }
        benchmark::DoNotOptimize(freePorts);
    }
}

// Prints as usual and keeps each benchmark's time per iteration, for the comparison afterwards.
class RecordingReporter final : public benchmark::ConsoleReporter
{
public:
    RecordingReporter()
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None)
    {
    }

    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.error_occurred)
                failed = true;
            else if (run.run_type == Run::RT_Iteration)
                microseconds[run.run_name.function_name].push_back(run.GetAdjustedRealTime() * 1e6
                                                                   / benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
    }

    double median(const std::string& name) const
    {
        auto found = microseconds.find(name);
        if (found == microseconds.end() || found->second.empty())
            return 0.0;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        const size_t middle = times.size() / 2;
        return times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2.0;
    }

    std::map<std::string, std::vector<double>> microseconds; // real time per iteration
    bool failed = false;
};

// Holds 1030..1229 with listening sockets and checks that 1230 is free, waiting while another run
// uses the range.
bool holdSearchRange(PortHolder& holder)
{
    for (int attempt = 1;; ++attempt) {
        if (holder.holdRange(firstPort, lastPort - 1) && portIsFree(lastPort))
            return true;
        holder.releaseAll();
        if (attempt == rangeAttempts)
            return false;
        std::fprintf(stderr, "ports 1030-1230 are in use by another run; retrying in %lld s (%d/%d)\n",
                     static_cast<long long>(rangeRetryDelay.count()), attempt, rangeAttempts);
        std::this_thread::sleep_for(rangeRetryDelay);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    ShellFixture fixture; // the window with the services and temporary folders the tests use
    fixture.folders.writeStandInStunnel();
    frmStunnelShell& window = *fixture.window;

    PortHolder holder; // releases every port when main returns
    if (!holdSearchRange(holder)) {
        std::fprintf(stderr, "could not hold ports 1030-1229 with 1230 free; no measurement made\n");
        return 2;
    }

    window.show(); // loads the window; its own start-up search must already end at 1230
    if (window.listenPort != lastPort) {
        std::fprintf(stderr, "the loaded window chose port %d instead of 1230; no measurement made\n",
                     static_cast<int>(window.listenPort));
        return 2;
    }

    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark(searchName, portSearchOnLoadedWindow, &window)->MinTime(minSecondsPerRun);
        benchmark::RegisterBenchmark(loopName, bareBindCloseLoop)->MinTime(minSecondsPerRun);
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    window.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    holder.releaseAll();

    const double search = reporter.median(searchName);
    const double loop = reporter.median(loopName);
    if (reporter.failed || search <= 0.0 || loop <= 0.0) {
        std::fprintf(stderr, "a benchmark failed or did not run; no comparison made\n");
        return 2;
    }
    const double ratio = search / loop;
    std::printf("\nmedian port search on the window: %.1f us\nmedian bare bind/close loop:      %.1f us\n", search,
                loop);
    std::printf("search/loop ratio: %.3f (limit %.1f): %s\n", ratio, ratioLimit,
                ratio <= ratioLimit ? "within the limit" : "EXCEEDS THE LIMIT");
    return ratio <= ratioLimit ? 0 : 1;
}
