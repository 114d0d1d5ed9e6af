#include "../TunnelStarter.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto pollInterval = std::chrono::milliseconds(20);
constexpr auto listenerBound = std::chrono::seconds(3);
constexpr qsizetype errorOutputLimit = 64 * 1024;

// The probe's test, with address reuse: a probe bound in the very moment the tunnel binds must not
// make the tunnel's own bind fail. A listener still makes this bind fail.
bool portIsHeld(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool held = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    return held;
}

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

// The program's own error lines, without the warning that every client without a CA list prints.
QStringList errorLines(int fd)
{
    QByteArray output;
    char buffer[4096];
    while (fd >= 0 && output.size() < errorOutputLimit) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, output.size());
        if (n <= 0)
            break;
        output.append(buffer, n);
    }
    QStringList lines;
    for (const QByteArray& line : output.split('\n')) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (text.contains(QLatin1String("[!]")) && !text.contains(QLatin1String("No trusted certificates found")))
            lines.append(text);
    }
    return lines;
}

QString endedDescription(int status, int errorFd)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("stunnel was ended by signal %1 (%2)")
            .arg(WTERMSIG(status))
            .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))));
    QStringList lines{QStringLiteral("stunnel exited with status %1").arg(WEXITSTATUS(status))};
    lines += errorLines(errorFd);
    return lines.join(QLatin1String("\r\n"));
}

class LinuxTunnelStarter final : public TunnelStarter
{
public:
    TunnelLaunch start(const QString& program, const QStringList& arguments, int32_t listenPort) override
    {
        if (listenPort < 1 || listenPort > 65535)
            return {false, QStringLiteral("%1 is no port to listen on").arg(listenPort)};
        const auto port = static_cast<uint16_t>(listenPort);

        std::vector<QByteArray> words{QFile::encodeName(program)};
        for (const QString& argument : arguments)
            words.push_back(QFile::encodeName(argument));
        std::vector<char*> argv;
        for (QByteArray& word : words) {
            if (word.contains('\0'))
                return {false, QStringLiteral("an argument holds a NUL character")};
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);

        const int errorFd = unlinkedTemporaryFile();
        pid_t pid = 0;
        const int spawnError = spawn(words.front().constData(), argv.data(), errorFd, &pid);
        TunnelLaunch launch = spawnError != 0 ? TunnelLaunch{false, QString::fromLocal8Bit(::strerror(spawnError))}
                                              : awaitListener(pid, port, errorFd);
        if (errorFd >= 0)
            ::close(errorFd);
        return launch;
    }

private:
    // A new session without a terminal; standard error to `errorFd` (or the null device); every other
    // descriptor closed; signals as a fresh program has them. Exec failures come back as the result.
    static int spawn(const char* path, char* const argv[], int errorFd, pid_t* pid)
    {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (errorFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const int result = ::posix_spawn(pid, path, &actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }

    // A tunnel still running when it listens stays our child; should it end later it remains a
    // zombie until we end. The daemonizing 3.x wrapper exits once listening and is collected here.
    static TunnelLaunch awaitListener(pid_t pid, uint16_t port, int errorFd)
    {
        const auto deadline = Clock::now() + listenerBound;
        for (;;) {
            int status = 0;
            const bool ended = ::waitpid(pid, &status, WNOHANG) == pid;
            const bool held = portIsHeld(port);
            if (ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                return {false, endedDescription(status, errorFd)};
            if (held)
                return {true, {}};
            if (ended)
                return {false, QStringLiteral("stunnel ended without listening on port %1").arg(port)};
            if (Clock::now() >= deadline)
                return {false,
                        QStringLiteral("stunnel did not listen on port %1 within %2 seconds")
                            .arg(port)
                            .arg(listenerBound.count())};
            std::this_thread::sleep_for(pollInterval);
        }
    }
};

} // namespace

std::unique_ptr<TunnelStarter> makeTunnelStarter()
{
    return std::make_unique<LinuxTunnelStarter>();
}

} // namespace platform
