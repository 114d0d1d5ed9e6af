#include "ClipboardServer.h"

#include "ClipboardKeeper.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The copy may serve for hours: descriptors its starter inherited (a terminal, a pipe a shell waits
// on) must not stay open that long.
void closeInheritedDescriptors()
{
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) == 0)
        return;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = STDERR_FILENO + 1; fd < (limit > 0 ? limit : 1024); ++fd)
        ::close(static_cast<int>(fd));
}

// All of standard input; standard input is the null device afterwards, as the other two streams are.
QByteArray takeStandardInput()
{
    QByteArray text;
    if (::isatty(STDIN_FILENO))
        return text; // started by hand: nothing was handed over
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, n);
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    return text;
}

// The text in a file of its own in memory, that only the copy opens: nothing of it reaches a disk, and the
// copy reads it whole whenever it gets to it. The descriptor, or -1.
int fileHolding(const QByteArray& text)
{
    const int fd = ::memfd_create("dravel-clipboard", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    for (qsizetype written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + written, static_cast<size_t>(text.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += n;
    }
    return fd;
}

} // namespace

int runClipboardServer(int argc, char* argv[])
{
    closeInheritedDescriptors();
    const QString text = QString::fromUtf8(takeStandardInput());
    qunsetenv(clipboardServerVariable);

    QGuiApplication app(argc, argv);
    if (text.isEmpty())
        return 2;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text);
    if (!clipboard->ownsClipboard())
        return 1;
    waitForClipboardLoss(-1);
    return 0;
}

bool startClipboardServer(const QString& text)
{
    const int file = fileHolding(text.toUtf8());
    if (file < 0)
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(clipboardServerVariable), QStringLiteral("1"));
    // The same platform as ours, even when it was chosen on our command line; no session membership.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
    environment.remove(QStringLiteral("SESSION_MANAGER"));

    QProcess copy;
    copy.setProgram(QCoreApplication::applicationFilePath());
    copy.setProcessEnvironment(environment);
    copy.setWorkingDirectory(QStringLiteral("/"));
    // Opened afresh, so the copy reads from the start.
    copy.setStandardInputFile(QStringLiteral("/proc/self/fd/%1").arg(file));
    copy.setStandardOutputFile(QProcess::nullDevice());
    copy.setStandardErrorFile(QProcess::nullDevice());
    const bool started = copy.startDetached();
    ::close(file);
    return started;
}
