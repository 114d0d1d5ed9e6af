#include "ClipboardKeeper.h"
#include "ClipboardServer.h"
#include "DesktopLoader.h"
#include "DisplayCheck.h"
#include "DravelInfo.h"
#include "window/DesktopServices.h"
#include "window/ProgramHost.h"
#include "window/RunningTunnels.h"
#include "window/frmStunnelShell.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>

// The entry of the window's library: the window the command line chose, with the real services, and
// the clipboard kept after it.
extern "C" __attribute__((visibility("default"))) int dravelDesktopMain(int argc, char* argv[], int window)
{
    if (isClipboardServer())
        return runClipboardServer(argc, argv);
    if (!displayAvailable(argc, argv)) {
        std::fputs("Dravel: no display to open the window on; for a tunnel without the window use: Dravel --tunnel "
                   "ADDRESS\n",
                   stderr);
        return 1;
    }
    prepareClipboardKeeping(argc, argv);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Dravel"));
    app.setApplicationVersion(QString::fromLatin1(dravelVersion));
    app.setDesktopFileName(QString::fromLatin1(dravelDesktopId));

    DesktopServices services;
    if (window == static_cast<int>(DesktopWindow::RunningTunnels)) {
        // Deletes itself when closed, and the last window closing ends the run.
        QPointer<RunningTunnels> tunnels
            = new RunningTunnels({*services.record, *services.clipboard, *services.messages});
        tunnels->show();
        const int status = app.exec();
        delete tunnels.data();
        return keepClipboardAfterExit(status);
    }
    ProgramHost host(*services.clipboard);
    frmStunnelShell shell(services.shellServices(host, tunnel::StartedBy::Dravel));
    QObject::connect(&shell, &frmStunnelShell::unloaded, &app, &QApplication::quit, Qt::QueuedConnection);
    shell.show();
    // An address given on the command line (or by the desktop) goes into the box as typed, not launched.
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1)
        shell.showAddress(arguments.at(1));
    return keepClipboardAfterExit(app.exec());
}
