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
    return {false, error, warnings, std::nullopt};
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
    const auto writeCommandFile = [this, &request, &warnings](const QStringList& arguments) {
        if (!request.commandFile)
            return;
        const QString reason
            = services_.writeTextLine(*request.commandFile, posixShellCommand(request.stunnelPath, arguments));
        if (!reason.isEmpty())
            warnings.append(tunnelmessages::commandFileNotWritten(*request.commandFile, reason));
    };
    QStringList arguments
        = stunnelArguments(request.listenPort, request.connectToHost, request.connectToPort, request.certificate);
    // Written before anything can fail, so that the user can start the same tunnel by hand; a verified
    // tunnel's line names its pinned certificate, which exists only once the server has been checked.
    if (!request.verify)
        writeCommandFile(arguments);

    // The tunnel would come up whatever its target, and only fail each connection made through it later.
    const ReachAnswer target
        = services_.reachability.check(request.connectToHost, request.connectToPort, request.certificate);
    if (!stillWanted())
        return refused(tunnelmessages::windowClosed(), warnings);
    if (!target.reachable) {
        QString failure = target.failure;
        if (target.refusal == Refusal::CertificateRequired)
            failure += QStringLiteral(": ")
                + (services_.startedBy == StartedBy::DravelTunnel ? tunnelmessages::certificateRequiredCommandLineHint()
                                                                  : tunnelmessages::certificateRequiredWindowHint());
        return refused(failure, warnings);
    }

    std::optional<QString> pin;
    if (request.verify) {
        const QString where = request.connectToHost + QLatin1Char(':') + QString::number(request.connectToPort);
        if (!target.server || !target.server->verified)
            return refused(tunnelmessages::serverNotVerified(
                               where, target.server ? target.server->problem : tunnelmessages::noServerCertificate()),
                           warnings);
        QString error;
        pin = services_.record.keepPin(request.listenPort, target.server->pem, &error);
        if (!pin)
            return refused(tunnelmessages::pinNotWritten(error), warnings);
        arguments = stunnelArguments(request.listenPort, request.connectToHost, request.connectToPort,
                                     request.certificate, pin);
        writeCommandFile(arguments);
    }
    const auto failed = [this, &pin, &warnings](const QString& error) {
        if (pin)
            services_.record.dropPin(*pin);
        return refused(error, warnings);
    };

    if (!isFreePort(services_.probe, request.listenPort)) {
        // A second tunnel could not listen. The one started before with the same command is the
        // tunnel asked for, as long as that very process still holds the listener.
        if (lastLaunch_ && lastLaunch_->program == request.stunnelPath && lastLaunch_->arguments == arguments
            && services_.tunnels.holdsListener(lastLaunch_->owner, request.listenPort))
            return {true, {}, warnings, target.server};
        return failed(tunnelmessages::portNoLongerFree(request.listenPort));
    }

    const TunnelLaunch launch = services_.tunnels.start(request.stunnelPath, arguments, request.listenPort);
    if (!launch.listening)
        return failed(launch.error);
    if (!stillWanted()) {
        // Nobody is left to hand the address to: a tunnel nobody knows of must not stay.
        services_.tunnels.stop(launch.owner);
        return failed(tunnelmessages::windowClosed());
    }
    lastLaunch_ = Launch{request.stunnelPath, arguments, launch.owner};
    TunnelEntry entry{request.listenPort,     request.connectToHost,
                      request.connectToPort,  request.certificate.value_or(QString()),
                      launch.owner,           QDateTime::currentDateTimeUtc(),
                      services_.startedBy,    target.server,
                      pin.value_or(QString())};
    if (entry.server)
        entry.server->pem.clear(); // the record keeps who answered, not the certificate itself
    QString recordError;
    if (!services_.record.add(entry, &recordError))
        warnings.append(tunnelmessages::notRecorded(recordError));
    return {true, {}, warnings, target.server};
}

} // namespace tunnel
