#pragma once

#include "TunnelLauncher.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tunnel {

// What the user asked for: the address as typed, and the certificate and command file choices.
struct LaunchChoice
{
    QString addressText; // lines separated by CR LF, as the URL box holds it
    bool useCertificate = false;
    QString certificatePath; // looked up on every preparation, whether it is used or not
    bool saveCommand = false;
    bool verifyServer = false; // only a server whose certificate verifies, and a tunnel pinned to it
};

// Where a launch finds what it needs; the programs build it for their program folder.
struct LaunchEnvironment
{
    QString stunnelPath;
    std::function<bool(const QString& path)> fileExists;
    std::function<QString()> commandFilePath; // asked only when the command file is to be saved
    // The port to listen on, asked once the address has parsed; nothing when none is free.
    std::function<std::optional<int32_t>()> listenPort;
    // The command line: it has no start-up that finds a missing stunnel, so it is looked for here, and
    // its messages speak of its options rather than of the window's boxes.
    bool commandLine = false;
};

struct PreparedLaunch
{
    std::optional<TunnelRequest> request; // set when the launch may go ahead
    QString requestPath; // with a request: the path of the local address
    QString message; // without a request: what the user is told
};

// From what the user asked for to a launch request, or the message that tells why there is none:
// the certificate, the address, stunnel and the listening port, checked in this order.
PreparedLaunch prepareLaunch(const LaunchChoice& choice, const LaunchEnvironment& environment);

// The request for a parsed target: the choice's certificate and command file applied.
TunnelRequest tunnelRequest(const QString& connectToHost, int32_t connectToPort, int32_t listenPort,
                            const LaunchChoice& choice, const LaunchEnvironment& environment);

} // namespace tunnel
