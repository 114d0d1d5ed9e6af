#include "BackgroundRun.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int waiterPipe = -1; // the program's end; the waiter reads the exit code from the other

// The waiter's whole life: the exit code sent by a program going on in the background, else the
// program's own status once it has ended.
int waitForProgram(pid_t program, int fromProgram)
{
    unsigned char code = 0;
    ssize_t n = 0;
    do
        n = ::read(fromProgram, &code, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1)
        return code;
    int status = 0;
    while (::waitpid(program, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status); // what a shell reports for a program ended by a signal
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

bool sessionMayBeWayland(int argc, char* argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return std::strstr(argv[i + 1], "wayland") != nullptr;
    }
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return qgetenv("QT_QPA_PLATFORM").contains("wayland");
    return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
}

void startWaiter()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t waiter = ::getpid();
    const pid_t program = ::fork();
    if (program < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (program == 0) {
        ::close(fds[0]);
        // Killing the process the shell knows ends the program, as it did before the split.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != waiter)
            ::_exit(128 + SIGTERM); // the waiter was gone before the line above
        waiterPipe = fds[1];
        return;
    }
    ::close(fds[1]);
    ::_exit(waitForProgram(program, fds[0]));
}

bool continueInBackground(int exitCode)
{
    if (waiterPipe < 0)
        return false;
    ::prctl(PR_SET_PDEATHSIG, 0);
    ::setsid(); // a closed terminal or a Ctrl-C no longer reaches us
    std::fflush(nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
            ::dup2(null, fd);
        if (null > STDERR_FILENO)
            ::close(null);
    }
    const auto code = static_cast<unsigned char>(exitCode);
    while (::write(waiterPipe, &code, 1) < 0 && errno == EINTR) { }
    ::close(waiterPipe);
    waiterPipe = -1;
    return true;
}
