/*
 * Times one start of a wrapper process and supplies the clock, median and port probes around it.
 * wrapperStart() spawns the program with a launch mark in its environment, polls listensOn() until
 * the port is held, then waits for the started process to exit. The mark then finds the processes
 * to stop, and awaitFree() holds the caller back until the port can be used again.
 */
#include "WrapperStart.h"

#include "platform/linux/LaunchMark.h"
#include "platform/linux/StartedChild.h"

#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

double millisecondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // An even count takes the mean of the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4, middle is 2,
    // and the result is (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

bool listensOn(int32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Probes by binding rather than connecting, so the listener being timed gets no connection to
    // serve.
    const bool held = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    return held;
}

bool awaitFree(int32_t port)
{
    const auto deadline = BenchClock::now() + std::chrono::seconds(5);
    while (listensOn(port)) {
        if (BenchClock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

WrapperTimes wrapperStart(const QByteArray& program, const QStringList& arguments, int32_t port)
{
    const platform::LaunchMark mark;
    std::vector<QByteArray> words{program};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> environment{mark.environmentEntry()};
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    // These arrays point into the strings of words and environment, which must stay alive and
    // unchanged until the spawn.
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    WrapperTimes times;
    // Looked at before the clock starts, since a listener already there would be timed as the
    // wrapper's own.
    times.portLost = listensOn(port);
    const auto start = BenchClock::now();
    pid_t pid = 0;
    if (!times.portLost && platform::spawnProgram(argv.front(), argv.data(), envp.data(), -1, &pid) == 0) {
        bool listening = false;
        while (!(listening = listensOn(port)) && BenchClock::now() < start + std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::microseconds(20)); // about 0.1 ms a look, sparing a core
        if (listening)
            times.listening = millisecondsSince(start);
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) // the started process exits once its daemon runs
            times.detached = millisecondsSince(start);
        // It could not listen: another program took the port, and what listens is that one.
        times.portLost = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    // Runs on failure too: the daemon is no child of this process, so waitpid() cannot reach it,
    // but its mark can.
    platform::stopMarkedProcesses(mark);
    if (times.portLost)
        return times;
    // A port still held after the wait discards the times: both return as -1, which callers take
    // as a failed round.
    return awaitFree(port) ? times : WrapperTimes{};
}
