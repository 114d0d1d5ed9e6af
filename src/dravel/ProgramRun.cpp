/*
 * Holds back the signals that would end the program, reads them from a descriptor instead, and
 * runs a child program while relaying them. The constructor blocks the signals and keeps the
 * earlier mask, which run() gives to the child. arrived() and run() drain the same descriptor, and
 * both note the first signal through take(), so arrived() still reports one that run() has read.
 */
#include "ProgramRun.h"

#include "platform/linux/Pidfd.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

EndingSignals::EndingSignals()
{
    sigemptyset(&signals_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals_, signal);
    // Blocking comes first: a signal then stays pending until it is read, where otherwise it would
    // take its default action and end the program.
    pthread_sigmask(SIG_BLOCK, &signals_, &before_);
    descriptor_ = ::signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
}

EndingSignals::~EndingSignals()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void EndingSignals::take(int signal)
{
    if (arrived_ == 0)
        arrived_ = signal;
}

int EndingSignals::arrived()
{
    signalfd_siginfo info;
    while (descriptor_ >= 0 && ::read(descriptor_, &info, sizeof info) == sizeof info)
        take(static_cast<int>(info.ssi_signo));
    return arrived_;
}

EndingSignals::End EndingSignals::run(const QStringList& command, const QString& address)
{
    QList<QByteArray> arguments;
    for (const QString& argument : command)
        arguments.append(QFile::encodeName(argument == QLatin1String("{}") ? address : argument));
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    // argv points into the byte arrays of `arguments`, which therefore must not change or go away
    // before the spawn. `command` must not be empty, as argv[0] names the program.
    argv.push_back(nullptr);

    const QByteArray url = QByteArrayLiteral("DRAVEL_URL=") + address.toUtf8();
    std::vector<char*> envp;
    // An inherited DRAVEL_URL is left out, so that the child finds just the one appended below.
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "DRAVEL_URL=", 11) != 0)
            envp.push_back(*variable);
    envp.push_back(const_cast<char*>(url.constData()));
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &before_);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return {error == ENOENT ? 127 : 126,
                QStringLiteral("could not run %1: %2")
                    .arg(command.constFirst(), QString::fromLocal8Bit(std::strerror(error)))};

    const int pidfd = platform::openPidfd(pid);
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            if (pidfd >= 0)
                ::close(pidfd);
            if (ended != pid)
                return {1,
                        QStringLiteral("lost %1: %2")
                            .arg(command.constFirst(), QString::fromLocal8Bit(std::strerror(errno)))};
            // A child ended by SIGTERM (15) gives 143; one that returned 3 gives 3.
            return {WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status), {}};
        }
        // poll skips a negative descriptor, so a failed signalfd leaves only the wait for the
        // child.
        pollfd waits[2] = {{descriptor_, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without a process descriptor its end is looked for every tenth of a second.
        ::poll(waits, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 100);
        signalfd_siginfo info;
        while (descriptor_ >= 0 && ::read(descriptor_, &info, sizeof info) == sizeof info) {
            const int signal = static_cast<int>(info.ssi_signo);
            take(signal);
            // The kernel sends Ctrl+C to the terminal's whole foreground group, the child
            // included; relaying that too would deliver it twice.
            if (info.ssi_code != SI_KERNEL) {
                if (pidfd >= 0)
                    platform::signalPidfd(pidfd, signal);
                else
                    ::kill(pid, signal);
            }
        }
    }
}
