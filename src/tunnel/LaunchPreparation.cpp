/*
 * Turns the user's choices into either a complete launch request or one message. prepareLaunch
 * stops at the first check that fails; tunnelRequest does no checking and just carries the
 * approved values and options over. Files, the listening port and the command file path are
 * reached through the environment's callbacks, so the window and the command line share the same
 * sequence.
 */
#include "LaunchPreparation.h"

#include "TargetUrl.h"
#include "TunnelMessages.h"

namespace tunnel {

namespace {

// The request stays unset, which is what marks a refusal.
PreparedLaunch refused(const QString& message)
{
    PreparedLaunch prepared;
    prepared.message = message;
    return prepared;
}

} // namespace

PreparedLaunch prepareLaunch(const LaunchChoice& choice, const LaunchEnvironment& environment)
{
    // Both are read every time; only a chosen certificate has to be there.
    const bool certificateFound = environment.fileExists(choice.certificatePath);
    // The window speaks of its box, the command line of its option.
    if (choice.useCertificate && !certificateFound)
        return refused(environment.commandLine ? tunnelmessages::certificateFileMissing(choice.certificatePath)
                                               : tunnelmessages::certificateMissing());
    // stunnel trims its values, so it would read another file than the one that was checked.
    if (choice.useCertificate && choice.certificatePath.trimmed() != choice.certificatePath)
        return refused(tunnelmessages::certificatePathHasOuterSpace(choice.certificatePath));

    const TargetUrl target = parseTargetUrl(choice.addressText);
    // Only a parsed address gets past this switch, so the host, port and path of the target are
    // not used below after a failed parse.
    switch (target.outcome) {
    case TargetUrl::Outcome::EmptyAddress:
        return refused(tunnelmessages::emptyAddress());
    case TargetUrl::Outcome::InvalidPort:
        return refused(tunnelmessages::invalidPort(target.portText));
    case TargetUrl::Outcome::Parsed:
        break;
    }

    if (environment.commandLine && !environment.fileExists(environment.stunnelPath))
        return refused(tunnelmessages::stunnelMissing(environment.stunnelPath));
    // Asked last, so a launch that is refused for another reason never starts a port search.
    const std::optional<int32_t> listenPort = environment.listenPort();
    if (!listenPort)
        return refused(tunnelmessages::noFreePort());

    PreparedLaunch prepared;
    prepared.request = tunnelRequest(target.connectToHost, target.connectToPort, *listenPort, choice, environment);
    prepared.requestPath = target.requestPath;
    return prepared;
}

TunnelRequest tunnelRequest(const QString& connectToHost, int32_t connectToPort, int32_t listenPort,
                            const LaunchChoice& choice, const LaunchEnvironment& environment)
{
    // The values are given by position and have to follow the member order of TunnelRequest; the
    // two empty ones leave optional members unset.
    TunnelRequest request{environment.stunnelPath, listenPort,   connectToHost,
                          connectToPort,           std::nullopt, std::nullopt};
    // A certificate path that was typed but not chosen does not reach the request.
    if (choice.useCertificate)
        request.certificate = choice.certificatePath;
    if (choice.saveCommand)
        request.commandFile = environment.commandFilePath();
    request.verify = choice.verifyServer;
    return request;
}

} // namespace tunnel
