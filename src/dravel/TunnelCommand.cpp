#include "TunnelCommand.h"

#include "ExitStatus.h"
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

// The window's texts, one line per line.
QString lines(const QString& message)
{
    return QString(message).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

} // namespace

int openTunnel(const TunnelCommandRequest& request, TunnelCommandServices services, QTextStream& out, QTextStream& err)
{
    const tunnel::LaunchChoice choice{request.address, request.certificate.has_value(),
                                      request.certificate.value_or(QString()), request.saveCommand, request.verify};
    tunnel::ProbeSocket& probe = services.probe;
    tunnel::LaunchEnvironment environment = platform::launchEnvironment(services.programFolder, [&probe] {
        return firstFreePort([&probe](int32_t port) { return isFreePort(probe, port); });
    });
    environment.commandLine = true;
    const tunnel::PreparedLaunch prepared = tunnel::prepareLaunch(choice, environment);
    if (!prepared.request) {
        err << lines(prepared.message) << '\n';
        return exitstatus::failure;
    }

    tunnel::TunnelLauncher launcher(platform::launcherServices(services.reachability, services.tunnels, services.record,
                                                               probe, tunnel::StartedBy::DravelTunnel));
    const tunnel::LaunchResult result = launcher.launch(*prepared.request, [] { return true; });
    if (!result.listening) {
        err << lines(tunnelmessages::launchFailed(result.error)) << '\n';
        for (const QString& warning : result.warnings)
            err << lines(warning) << '\n';
        return exitstatus::failure;
    }
    const QString address = localAddress(result.listenPort, prepared.requestPath);
    if (request.json) {
        const QJsonObject summary{
            {QStringLiteral("address"), address},
            {QStringLiteral("port"), result.listenPort},
            {QStringLiteral("target"),
             prepared.request->connectToHost + QLatin1Char(':') + QString::number(prepared.request->connectToPort)},
            {QStringLiteral("serverCertificate"),
             result.server ? QJsonValue(tunnel::serverCertificateToJson(*result.server))
                           : QJsonValue(QJsonValue::Null)},
        };
        out << QJsonDocument(summary).toJson(QJsonDocument::Compact) << '\n';
    } else {
        out << address << '\n';
    }
    out.flush();
    for (const QString& warning : result.warnings)
        err << "warning: " << lines(warning) << '\n';
    return result.warnings.isEmpty() ? exitstatus::success : exitstatus::incomplete;
}
