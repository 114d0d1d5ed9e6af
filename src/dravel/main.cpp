#include "ClipboardKeeper.h"
#include "ClipboardServer.h"
#include "DravelCommands.h"
#include "DravelInfo.h"
#include "platform/Clipboard.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessStarter.h"
#include "platform/ProgramFolder.h"
#include "platform/Reachability.h"
#include "platform/SettingsStore.h"
#include "platform/TunnelRecord.h"
#include "platform/TunnelStarter.h"
#include "plugin/Module1.h"
#include "window/frmStunnelShell.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    if (isClipboardServer())
        return runClipboardServer(argc, argv);
    // Help, version and the other commands need no display: they run before the toolkit starts.
    if (const std::optional<int> status = runDravelCommandLine(argc, argv))
        return *status;
    prepareClipboardKeeping(argc, argv);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Dravel"));
    app.setApplicationVersion(QString::fromLatin1(dravelVersion));
    app.setDesktopFileName(QString::fromLatin1(dravelDesktopId));

    auto settings = platform::makeUserSettingsStore();
    auto messages = platform::makeToolkitMessageBoxes();
    auto processes = platform::makeProcessStarter();
    auto clipboard = platform::makeToolkitClipboard();
    auto tunnels = platform::makeTunnelStarter();
    auto reachability = platform::makeReachability();
    auto record = platform::makeTunnelRecord();
    frmStunnelShell window({*settings, *messages, *processes, *clipboard, *tunnels, *reachability, *record,
                            platform::programFolder(), Deliverable::Program},
                           Module1::hostLink());
    QObject::connect(&window, &frmStunnelShell::unloaded, &app, &QApplication::quit, Qt::QueuedConnection);
    window.show();
    return keepClipboardAfterExit(app.exec());
}
