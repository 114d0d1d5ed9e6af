/*
 * Gathers this system's file lookup, paths and launch lock into the plain structures that the
 * tunnel launch code takes, so that code reaches the platform through callbacks.
 */
#include "LaunchEnvironment.h"

#include "FileSystem.h"
#include "ProgramFolder.h"
#include "TunnelServices.h"

namespace platform {

tunnel::LaunchEnvironment launchEnvironment(const QString& programFolder,
                                            std::function<std::optional<int32_t>()> listenPort)
{
    tunnel::LaunchEnvironment environment;
    environment.stunnelPath = inFolder(programFolder, stunnelFileName());
    environment.fileExists = isExistingFile;
    // Captures the folder by value because the callback may run after the argument has gone. The
    // path is worked out at each call, not here.
    environment.commandFilePath = [programFolder] { return commandFilePath(programFolder); };
    environment.listenPort = std::move(listenPort);
    return environment;
}

tunnel::LauncherServices launcherServices(tunnel::Reachability& reachability, tunnel::TunnelStarter& tunnels,
                                          tunnel::TunnelRecord& record, tunnel::ProbeSocket& probe,
                                          tunnel::StartedBy startedBy)
{
    return {reachability,
            tunnels,
            record,
            probe,
            startedBy,
            [](const QString& path, const QString& line) {
                QString error;
                // An empty string reports success, any other text is the reason for the failure.
                return writeTextLine(path, line, &error) ? QString() : error;
            },
            [] { return lockLaunches(); }};
}

} // namespace platform
