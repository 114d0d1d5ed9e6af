#pragma once

#include "platform/ProcessIdentity.h"
#include "platform/TunnelRecord.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {
class Reachability;
class TunnelStarter;
} // namespace platform

// One tunnel to start: what stunnel is to do, and where its command line is to be saved first.
struct TunnelRequest
{
    QString stunnelPath;
    int32_t listenPort = 0;
    QString connectToHost;
    int32_t connectToPort = 0;
    std::optional<QString> certificate; // presented to the server when given
    std::optional<QString> commandFile; // the command line is written there first when given
};

struct TunnelLaunchServices
{
    platform::Reachability& reachability;
    platform::TunnelStarter& tunnels;
    platform::TunnelRecord& record;
    platform::StartedBy startedBy;
};

// The steps from a parsed address to a listening tunnel, the same for the window and the command
// line: refusing what would change stunnel's configuration, the command file, the target check, the
// port check, the start and the entry in the record of started tunnels.
class TunnelLaunchPath
{
public:
    explicit TunnelLaunchPath(TunnelLaunchServices services);

    // Asked between the steps that take long; a false answer stops the launch before stunnel starts.
    using StillWanted = std::function<bool()>;

    // True once a tunnel of this request listens: a new one, or the one this path started before with
    // the same command while that very process still holds the port. Otherwise false with `error`.
    bool launch(const TunnelRequest& request, const std::function<bool(int32_t)>& isFreePort,
                const StillWanted& stillWanted, QString* error);

private:
    TunnelLaunchServices services_;

    // The last launch that came up listening: the same launch again, while its listener is still
    // held by the same process, is taken as that tunnel still running.
    struct Launch
    {
        QString program;
        QStringList arguments;
        platform::ProcessIdentity owner;
    };
    std::optional<Launch> lastLaunch_;
};
