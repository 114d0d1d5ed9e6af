#pragma once

#include "tunnel/LaunchPreparation.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tunnel {
class ProbeSocket;
class Reachability;
class TunnelRecord;
class TunnelStarter;
} // namespace tunnel

namespace platform {

// A launch from the program folder `programFolder`: its stunnel, its command file, this system's
// file lookup, and `listenPort` for the port.
tunnel::LaunchEnvironment launchEnvironment(const QString& programFolder,
                                            std::function<std::optional<int32_t>()> listenPort);

// The launcher's services on this system over the given ones; the command file is written here.
tunnel::LauncherServices launcherServices(tunnel::Reachability& reachability, tunnel::TunnelStarter& tunnels,
                                          tunnel::TunnelRecord& record, tunnel::ProbeSocket& probe,
                                          tunnel::StartedBy startedBy);

} // namespace platform
