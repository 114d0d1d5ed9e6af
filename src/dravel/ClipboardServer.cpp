#include "ClipboardServer.h"

#include "ClipboardKeeper.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>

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

} // namespace

bool isClipboardServer()
{
    return qEnvironmentVariableIsSet(clipboardServerVariable);
}

int runClipboardServer(int argc, char* argv[])
{
    closeInheritedDescriptors();
    const QString text = qEnvironmentVariable(clipboardTextVariable);
    qunsetenv(clipboardServerVariable);
    qunsetenv(clipboardTextVariable);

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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(clipboardServerVariable), QStringLiteral("1"));
    environment.insert(QString::fromLatin1(clipboardTextVariable), text);
    // The same platform as ours, even when it was chosen on our command line; no session membership.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
    environment.remove(QStringLiteral("SESSION_MANAGER"));

    QProcess copy;
    copy.setProgram(QCoreApplication::applicationFilePath());
    copy.setProcessEnvironment(environment);
    copy.setWorkingDirectory(QStringLiteral("/"));
    copy.setStandardInputFile(QProcess::nullDevice());
    copy.setStandardOutputFile(QProcess::nullDevice());
    copy.setStandardErrorFile(QProcess::nullDevice());
    return copy.startDetached();
}
