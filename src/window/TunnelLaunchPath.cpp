#include "TunnelLaunchPath.h"

#include "ResponsiveWait.h"
#include "StunnelArguments.h"
#include "platform/FileSystem.h"
#include "platform/Reachability.h"
#include "platform/TunnelStarter.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("frmStunnelShell", text);
}

// The tunnel turns every option into a line of its configuration: a line break inside a value
// would add configuration of its own.
bool holdsControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

} // namespace

TunnelLaunchPath::TunnelLaunchPath(TunnelLaunchServices services)
    : services_(services)
{
}

bool TunnelLaunchPath::launch(const TunnelRequest& request, const std::function<bool(int32_t)>& isFreePort,
                              const StillWanted& stillWanted, QString* error)
{
    if (holdsControlCharacter(request.connectToHost)) {
        *error = tr("The target host holds an unprintable character");
        return false;
    }
    if (request.certificate && holdsControlCharacter(*request.certificate)) {
        *error = tr("The certificate path holds an unprintable character");
        return false;
    }

    const QStringList arguments
        = stunnelArguments(request.listenPort, request.connectToHost, request.connectToPort, request.certificate);
    // Written before anything can fail, so that the user can start the same tunnel by hand.
    if (request.commandFile)
        platform::writeTextLine(*request.commandFile, posixShellCommand(request.stunnelPath, arguments));

    // The tunnel would come up whatever its target, and only fail each connection made through it later.
    // Events go on meanwhile, so the window may be closed under the check.
    platform::ReachAnswer target;
    runWhileHandlingEvents([this, &target, &request] {
        target = services_.reachability.check(request.connectToHost, request.connectToPort);
    });
    if (!stillWanted()) {
        *error = tr("The window was closed before the tunnel was started");
        return false;
    }
    if (!target.reachable) {
        *error = target.failure;
        return false;
    }

    if (!isFreePort(request.listenPort)) {
        // A second tunnel could not listen. The one started before with the same command is the
        // tunnel asked for, as long as that very process still holds the listener.
        if (lastLaunch_ && lastLaunch_->program == request.stunnelPath && lastLaunch_->arguments == arguments
            && services_.tunnels.holdsListener(lastLaunch_->owner, request.listenPort))
            return true;
        *error = tr("port %1 is no longer free").arg(request.listenPort);
        return false;
    }

    const platform::TunnelLaunch launch = services_.tunnels.start(request.stunnelPath, arguments, request.listenPort);
    if (!launch.listening) {
        *error = launch.error;
        return false;
    }
    lastLaunch_ = Launch{request.stunnelPath, arguments, launch.owner};
    // The record serves listing and stopping; a tunnel that could not be recorded still works.
    services_.record.add({request.listenPort, request.connectToHost, request.connectToPort,
                          request.certificate.value_or(QString()), launch.owner, QDateTime::currentDateTimeUtc(),
                          services_.startedBy});
    return true;
}
