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

// Ports taken by other programs during the start before a launch gives up.
constexpr int portAttempts = 5;

LaunchResult refused(const QString& error, const QStringList& warnings = {})
{
    return {false, error, warnings, std::nullopt, 0, {}};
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

    // The last write of the command file tells: it is written again when the port changes.
    QString commandFileProblem;
    const auto writeCommandFile = [this, &request, &commandFileProblem](const QStringList& arguments) {
        if (!request.commandFile)
            return;
        const QString reason
            = services_.writeTextLine(*request.commandFile, posixShellCommand(request.stunnelPath, arguments));
        commandFileProblem
            = reason.isEmpty() ? QString() : tunnelmessages::commandFileNotWritten(*request.commandFile, reason);
    };
    const auto besides = [&commandFileProblem](QStringList more = {}) {
        if (!commandFileProblem.isEmpty())
            more.prepend(commandFileProblem);
        return more;
    };
    // Written before anything can fail, so that the user can start the same tunnel by hand; a verified
    // tunnel's line names its pinned certificate, which exists only once the server has been checked.
    if (!request.verify)
        writeCommandFile(
            stunnelArguments(request.listenPort, request.connectToHost, request.connectToPort, request.certificate));

    // The tunnel would come up whatever its target, and only fail each connection made through it later.
    // Whether the server's certificate verifies is found out while the tunnel starts, unless the
    // tunnel depends on it.
    ReachAnswer target = services_.reachability.checkVerifyingMeanwhile(request.connectToHost, request.connectToPort,
                                                                        request.certificate);
    if (request.verify)
        settle(target);
    if (!stillWanted())
        return refused(tunnelmessages::windowClosed(), besides());
    if (!target.reachable) {
        QString failure = target.failure;
        if (target.refusal == Refusal::CertificateRequired)
            failure += QStringLiteral(": ")
                + (services_.startedBy == StartedBy::DravelTunnel ? tunnelmessages::certificateRequiredCommandLineHint()
                                                                  : tunnelmessages::certificateRequiredWindowHint());
        return refused(failure, besides());
    }
    if (request.verify && (!target.server || !target.server->verified)) {
        const QString where = request.connectToHost + QLatin1Char(':') + QString::number(request.connectToPort);
        return refused(tunnelmessages::serverNotVerified(
                           where, target.server ? target.server->problem : tunnelmessages::noServerCertificate()),
                       besides());
    }

    // From the look at the port until the listener is ours, no other launch of this user takes ports.
    const std::shared_ptr<void> portsHeld = services_.lockLaunches ? services_.lockLaunches() : nullptr;
    const auto isFree = [this](int32_t port) { return isFreePort(services_.probe, port); };
    std::optional<QString> pin;
    const auto dropPin = [this, &pin] {
        if (pin)
            services_.record.dropPin(*pin);
        pin.reset();
    };
    int32_t port = request.listenPort;
    TunnelLaunch launch;
    for (int attempt = 0;; ++attempt) {
        if (!isFree(port)) {
            // The tunnel started before with the same request is the one asked for, as long as that
            // very process still holds the listener; otherwise the next free port, as start-up finds one.
            if (lastLaunch_ && lastLaunch_->program == request.stunnelPath && lastLaunch_->listenPort == port
                && lastLaunch_->connectToHost == request.connectToHost
                && lastLaunch_->connectToPort == request.connectToPort
                && lastLaunch_->certificate == request.certificate && lastLaunch_->verify == request.verify
                && services_.tunnels.holdsListener(lastLaunch_->owner, port)) {
                settle(target);
                return {true, {}, besides(), target.server, port, lastLaunch_->owner};
            }
            const std::optional<int32_t> next = firstFreePort(isFree);
            if (!next)
                return refused(tunnelmessages::noFreePort(), besides());
            port = *next;
        }
        if (request.verify) {
            QString error;
            pin = services_.record.keepPin(port, target.server->pem, &error);
            if (!pin)
                return refused(tunnelmessages::pinNotWritten(error), besides());
        }
        const QStringList arguments
            = stunnelArguments(port, request.connectToHost, request.connectToPort, request.certificate, pin);
        if (port != request.listenPort || request.verify)
            writeCommandFile(arguments);
        launch = services_.tunnels.start(request.stunnelPath, arguments, port);
        if (launch.listening)
            break;
        dropPin();
        // Another program took the port meanwhile: the next one, a few times at most.
        if (!launch.portTaken || attempt + 1 >= portAttempts)
            return refused(launch.error, besides());
    }
    settle(target);
    if (!stillWanted()) {
        // Nobody is left to hand the address to: a tunnel nobody knows of must not stay.
        services_.tunnels.stop(launch.owner);
        dropPin();
        return refused(tunnelmessages::windowClosed(), besides());
    }
    lastLaunch_ = Launch{request.stunnelPath, port,           request.connectToHost, request.connectToPort,
                         request.certificate, request.verify, launch.owner};
    TunnelEntry entry{port,
                      request.connectToHost,
                      request.connectToPort,
                      request.certificate.value_or(QString()),
                      launch.owner,
                      QDateTime::currentDateTimeUtc(),
                      services_.startedBy,
                      target.server,
                      pin.value_or(QString())};
    if (entry.server)
        entry.server->pem.clear(); // the record keeps who answered, not the certificate itself
    QString recordError;
    if (!services_.record.add(entry, &recordError))
        return {true, {}, besides({tunnelmessages::notRecorded(recordError)}), target.server, port, launch.owner};
    return {true, {}, besides(), target.server, port, launch.owner};
}

} // namespace tunnel
