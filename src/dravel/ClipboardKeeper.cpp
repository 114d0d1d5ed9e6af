#include "ClipboardKeeper.h"

#include "BackgroundRun.h"
#include "ClipboardServer.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace {

// Long enough for a fresh copy to connect and take the selection, short enough to go unnoticed.
constexpr int handOverBoundMs = 2000;

} // namespace

ClipboardKeeping clipboardKeepingFor(const QString& platformName, bool ownsText)
{
    if (!ownsText)
        return ClipboardKeeping::None;
    if (platformName == QLatin1String("xcb"))
        return ClipboardKeeping::ServingCopy;
    if (platformName.startsWith(QLatin1String("wayland")))
        return ClipboardKeeping::StayInBackground;
    return ClipboardKeeping::None;
}

void prepareClipboardKeeping(int argc, char* argv[])
{
    if (sessionMayBeWayland(argc, argv))
        startWaiter();
}

int keepClipboardAfterExit(int exitCode)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard->ownsClipboard() ? clipboard->text() : QString();
    switch (clipboardKeepingFor(QGuiApplication::platformName(), !text.isEmpty())) {
    case ClipboardKeeping::None:
        break;
    case ClipboardKeeping::ServingCopy:
        // Once nothing is owned, Qt has nothing to hand a clipboard manager at exit and does not wait for one.
        if (startClipboardServer(text) && waitForClipboardLoss(handOverBoundMs) && clipboard->ownsSelection())
            clipboard->clear(QClipboard::Selection);
        break;
    case ClipboardKeeping::StayInBackground:
        if (continueInBackground(exitCode))
            waitForClipboardLoss(-1);
        break;
    }
    return exitCode;
}

bool waitForClipboardLoss(int timeoutMs)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Qt's own ownership flag misses a loss when the clipboard was first cleared by another program and
    // taken after that; the data the clipboard really shows, asked of the display, does not.
    const QMimeData* ours = clipboard->ownsClipboard() ? clipboard->mimeData() : nullptr;
    const auto lost = [clipboard, ours] { return !clipboard->ownsClipboard() || clipboard->mimeData() != ours; };
    if (lost())
        return true;
    // A quit still queued from closing the window would end this loop at once.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
    QEventLoop loop;
    QObject::connect(clipboard, &QClipboard::changed, &loop, [&loop, &lost](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && lost())
            loop.quit();
    });
    if (timeoutMs >= 0)
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return lost();
}
