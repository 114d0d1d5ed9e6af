#pragma once

#include "ProcessIdentity.h"
#include "Reachability.h"
#include "TunnelRecord.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tunnel {

class ProbeSocket;
class TunnelStarter;

// One tunnel to start: what stunnel is to do, and where its command line is to be saved first.
struct TunnelRequest
{
    QString stunnelPath;
    int32_t listenPort = 0;
    QString connectToHost;
    int32_t connectToPort = 0;
    std::optional<QString> certificate; // presented to the server when given
    std::optional<QString> commandFile; // the command line is written there first when given
    bool verify = false; // only a server whose certificate verifies for the host, and only that certificate
};

struct LaunchResult
{
    bool listening = false;
    QString error; // why not, when not listening
    QStringList warnings; // what failed beside the launch (the command file, the record entry), one line each
    std::optional<ServerCertificate> server; // who answered the check, when the server showed a certificate
    int32_t listenPort = 0; // when listening: the port, the request's own unless another program took it
    ProcessIdentity owner; // when listening: the process that holds the listener
};

struct LauncherServices
{
    Reachability& reachability;
    TunnelStarter& tunnels;
    TunnelRecord& record;
    ProbeSocket& probe; // the launcher's own, for the look at the port right before the start
    StartedBy startedBy;
    // Replaces the file at the path with the one line; the reason when it could not, else empty.
    std::function<QString(const QString& path, const QString& line)> writeTextLine;
    // Holds this user's launches to one at a time while the result lives; may give null (no lock).
    std::function<std::shared_ptr<void>()> lockLaunches;
};

// The steps from a parsed address to a listening tunnel, the same for the window and the command
// line: refusing what would change stunnel's configuration, the command file, the target check (a TLS
// handshake), for a verified tunnel the pinned server certificate, the port check, the start and the
// entry in the record of started tunnels. It blocks for as long as they take (seconds): the window
// runs it on a thread of its own.
class TunnelLauncher
{
public:
    explicit TunnelLauncher(LauncherServices services);

    // Asked between the steps and once more after the start; a false answer stops the launch, and a
    // tunnel that came up meanwhile is stopped again. Called on the launching thread.
    using StillWanted = std::function<bool()>;

    // Listening once a tunnel of this request listens: a new one, or the one this launcher started
    // before with the same command while that very process still holds the port.
    LaunchResult launch(const TunnelRequest& request, const StillWanted& stillWanted);

private:
    LauncherServices services_;

    // The last launch that came up listening: the same launch again, while its listener is still
    // held by the same process, is taken as that tunnel still running.
    struct Launch
    {
        QString program;
        int32_t listenPort;
        QString connectToHost;
        int32_t connectToPort;
        std::optional<QString> certificate;
        bool verify;
        ProcessIdentity owner;
    };
    std::optional<Launch> lastLaunch_;
};

} // namespace tunnel
