#include "TunnelCommand.h"

#include "platform/FileSystem.h"
#include "platform/ProbeSocket.h"
#include "platform/ProgramFolder.h"
#include "window/PortSearch.h"
#include "window/TargetUrl.h"
#include "window/TunnelLaunchPath.h"
#include "window/TunnelMessages.h"

namespace {

constexpr int success = 0;
constexpr int failure = 1;

int refuse(const QString& message, QTextStream& err)
{
    err << QString(message).replace(QLatin1String("\r\n"), QLatin1String("\n")) << '\n';
    return failure;
}

} // namespace

int openTunnel(const TunnelCommandRequest& request, TunnelCommandServices services, QTextStream& out, QTextStream& err)
{
    if (request.certificate && !platform::isExistingFile(*request.certificate))
        return refuse(tunnelmessages::certificateMissing(), err);

    const TargetUrl target = parseTargetUrl(request.address);
    switch (target.outcome) {
    case TargetUrl::Outcome::EmptyAddress:
        return refuse(tunnelmessages::emptyAddress(), err);
    case TargetUrl::Outcome::InvalidPort:
        return refuse(tunnelmessages::invalidPort(target.portText), err);
    case TargetUrl::Outcome::Parsed:
        break;
    }

    const QString stunnelPath = platform::inFolder(services.programFolder, platform::stunnelFileName());
    if (!platform::isExistingFile(stunnelPath))
        return refuse(tunnelmessages::stunnelMissing(stunnelPath), err);

    // The probe as the window uses it: bound and closed again, never listening.
    const auto isFreePort = [&probe = services.probe](int32_t port) {
        probe.close();
        const bool free = probe.setLocalPort(port) && probe.bind();
        probe.close();
        return free;
    };
    const std::optional<int32_t> listenPort = firstFreePort(isFreePort);
    if (!listenPort)
        return refuse(tunnelmessages::noFreePort(), err);

    TunnelRequest tunnel{stunnelPath,          *listenPort,         target.connectToHost,
                         target.connectToPort, request.certificate, std::nullopt};
    if (request.saveCommand)
        tunnel.commandFile = platform::commandFilePath(services.programFolder);
    TunnelLaunchPath path(
        {services.reachability, services.tunnels, services.record, platform::StartedBy::DravelTunnel});
    QString error;
    if (!path.launch(
            tunnel, isFreePort, [] { return true; }, &error))
        return refuse(tunnelmessages::launchFailed(error), err);

    out << localAddress(*listenPort, target.requestPath) << '\n';
    return success;
}
