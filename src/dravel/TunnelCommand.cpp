/*
 * Carries out --tunnel from the parsed request to the exit status. openTunnel blocks the ending
 * signals if a command is to run, prepares the launch, then takes a matching tunnel from the
 * record or launches a new one. After that it either runs the command with the local address and
 * stops the tunnel it launched, or prints the address and leaves the tunnel running.
 */
#include "TunnelCommand.h"

#include "CommandLineText.h"
#include "ExitStatus.h"
#include "ProgramRun.h"
#include "TunnelCommands.h"
#include "platform/LaunchEnvironment.h"
#include "platform/TunnelServices.h"
#include "tunnel/LaunchPreparation.h"
#include "tunnel/PortSearch.h"
#include "tunnel/TargetUrl.h"
#include "tunnel/TunnelEntryJson.h"
#include "tunnel/TunnelMessages.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A running tunnel of the record that serves `request` as a new one would.
std::optional<tunnel::TunnelEntry> reusable(tunnel::TunnelRecord& record, const tunnel::TunnelRequest& request)
{
    // The pinned certificate stands for --verify: with it an entry must have one, without it an
    // entry must have none. A missing --cert compares as an empty text, which is how an entry
    // without a certificate is kept. The process is checked last, so that an entry whose process
    // is no longer the started tunnel is passed over.
    for (const tunnel::TunnelEntry& entry : record.read().running)
        if (entry.targetHost.compare(request.connectToHost, Qt::CaseInsensitive) == 0
            && entry.targetPort == request.connectToPort && entry.certificate == request.certificate.value_or(QString())
            && entry.pinnedCertificate.isEmpty() == !request.verify
            && platform::isStartedTunnel(entry.listener, entry.listenPort))
            return entry;
    return std::nullopt;
}

} // namespace

int openTunnel(const TunnelCommandRequest& request, TunnelCommandServices services, QTextStream& out, QTextStream& err)
{
    // Before the launch starts any thread, so that every thread keeps them blocked.
    std::optional<EndingSignals> endingSignals;
    if (!request.command.isEmpty())
        endingSignals.emplace();
    // Handed to the launcher as its question whether to go on; without a command it is always
    // true, as no signals are collected then.
    const auto stillWanted = [&endingSignals] { return !endingSignals || endingSignals->arrived() == 0; };

    const tunnel::LaunchChoice choice{request.address, request.certificate.has_value(),
                                      request.certificate.value_or(QString()), request.saveCommand, request.verify};
    tunnel::ProbeSocket& probe = services.probe;
    tunnel::LaunchEnvironment environment = platform::launchEnvironment(services.programFolder, [&probe] {
        return firstFreePort([&probe](int32_t port) { return isFreePort(probe, port); });
    });
    environment.commandLine = true;
    // Has to come before the search for a tunnel to reuse, which compares the host and port parsed
    // here from the address.
    const tunnel::PreparedLaunch prepared = tunnel::prepareLaunch(choice, environment);
    if (!prepared.request) {
        err << commandlinetext::failure(prepared.message);
        return exitstatus::failure;
    }

    tunnel::LaunchResult result;
    bool reused = false;
    if (request.reuse) {
        if (const auto entry = reusable(services.record, *prepared.request)) {
            reused = true;
            result = {true, {}, {}, entry->server, entry->listenPort, entry->listener};
        }
    }
    if (!reused) {
        tunnel::TunnelLauncher launcher(platform::launcherServices(
            services.reachability, services.tunnels, services.record, probe, tunnel::StartedBy::DravelTunnel));
        result = launcher.launch(*prepared.request, stillWanted);
    }
    // Asked before result.listening, so that a launch cut short by SIGINT gives 130 and not the
    // status of a failed launch.
    if (endingSignals && endingSignals->arrived() != 0) {
        // Ended before the command ran: a tunnel that came up meanwhile goes again.
        if (result.listening && !reused)
            stopLaunchedTunnel(services.record, result.listenPort, result.owner, err);
        return 128 + endingSignals->arrived();
    }
    if (!result.listening) {
        // The cause alone: the window's heading over it says nothing a script could use.
        err << commandlinetext::failure(result.error);
        for (const QString& warning : result.warnings)
            err << commandlinetext::warning(warning);
        return exitstatus::failure;
    }
    const QString address = localAddress(result.listenPort, prepared.requestPath);
    if (endingSignals) {
        for (const QString& warning : result.warnings)
            err << commandlinetext::warning(warning);
        // The command writes to the same standard error, so buffered warnings would otherwise come
        // out after its own output.
        err.flush();
        const EndingSignals::End end = endingSignals->run(request.command, address);
        if (!end.error.isEmpty())
            err << commandlinetext::failure(end.error);
        // A reused tunnel was not this run's to stop.
        if (!reused)
            stopLaunchedTunnel(services.record, result.listenPort, result.owner, err);
        return end.status;
    }
    if (request.json) {
        const QJsonObject summary{
            {QStringLiteral("address"), address},
            {QStringLiteral("port"), result.listenPort},
            {QStringLiteral("target"),
             prepared.request->connectToHost + QLatin1Char(':') + QString::number(prepared.request->connectToPort)},
            {QStringLiteral("serverCertificate"),
             result.server ? QJsonValue(tunnel::serverCertificateToJson(*result.server))
                           : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("reused"), reused},
        };
        out << QJsonDocument(summary).toJson(QJsonDocument::Compact) << '\n';
    } else {
        out << address << '\n';
    }
    // The address is sent on before the warnings are written, so a reader of `out` does not wait
    // for them.
    out.flush();
    for (const QString& warning : result.warnings)
        err << commandlinetext::warning(warning);
    // Warnings alone turn 0 into 3: the tunnel listens and its address was printed all the same.
    return result.warnings.isEmpty() ? exitstatus::success : exitstatus::incomplete;
}
