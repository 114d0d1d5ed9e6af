#include "TunnelLauncher.h"

#include "PortSearch.h"
#include "Reachability.h"
#include "StunnelArguments.h"
#include "TunnelMessages.h"
#include "TunnelStarter.h"

#include <algorithm>

namespace tunnel {

namespace {

// The tunnel turns every option into a line of its configuration: a line break inside a value
// would add configuration of its own.
bool holdsControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

LaunchResult refused(const QString& error, const QStringList& warnings = {})
{
    return {false, error, warnings};
}

} // namespace

TunnelLauncher::TunnelLauncher(LauncherServices services)
    : services_(std::move(services))
{
}

LaunchResult TunnelLauncher::launch(const TunnelRequest& request, const StillWanted& stillWanted)
{
    if (holdsControlCharacter(request.connectToHost))
        return refused(tunnelmessages::unprintableHost());
    if (request.certificate && holdsControlCharacter(*request.certificate))
        return refused(tunnelmessages::unprintableCertificate());

    QStringList warnings;
    const QStringList arguments
        = stunnelArguments(request.listenPort, request.connectToHost, request.connectToPort, request.certificate);
    // Written before anything can fail, so that the user can start the same tunnel by hand.
    if (request.commandFile) {
        const QString reason
            = services_.writeTextLine(*request.commandFile, posixShellCommand(request.stunnelPath, arguments));
        if (!reason.isEmpty())
            warnings.append(tunnelmessages::commandFileNotWritten(*request.commandFile, reason));
    }

    // The tunnel would come up whatever its target, and only fail each connection made through it later.
    const ReachAnswer target
        = services_.reachability.check(request.connectToHost, request.connectToPort, request.certificate);
    if (!stillWanted())
        return refused(tunnelmessages::windowClosed(), warnings);
    if (!target.reachable)
        return refused(target.failure, warnings);

    if (!isFreePort(services_.probe, request.listenPort)) {
        // A second tunnel could not listen. The one started before with the same command is the
        // tunnel asked for, as long as that very process still holds the listener.
        if (lastLaunch_ && lastLaunch_->program == request.stunnelPath && lastLaunch_->arguments == arguments
            && services_.tunnels.holdsListener(lastLaunch_->owner, request.listenPort))
            return {true, {}, warnings};
        return refused(tunnelmessages::portNoLongerFree(request.listenPort), warnings);
    }

    const TunnelLaunch launch = services_.tunnels.start(request.stunnelPath, arguments, request.listenPort);
    if (!launch.listening)
        return refused(launch.error, warnings);
    if (!stillWanted()) {
        // Nobody is left to hand the address to: a tunnel nobody knows of must not stay.
        services_.tunnels.stop(launch.owner);
        return refused(tunnelmessages::windowClosed(), warnings);
    }
    lastLaunch_ = Launch{request.stunnelPath, arguments, launch.owner};
    QString recordError;
    if (!services_.record.add({request.listenPort, request.connectToHost, request.connectToPort,
                               request.certificate.value_or(QString()), launch.owner, QDateTime::currentDateTimeUtc(),
                               services_.startedBy},
                              &recordError))
        warnings.append(tunnelmessages::notRecorded(recordError));
    return {true, {}, warnings};
}

} // namespace tunnel
