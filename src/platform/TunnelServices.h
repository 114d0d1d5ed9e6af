#pragma once

#include "tunnel/ProbeSocket.h"
#include "tunnel/Reachability.h"
#include "tunnel/TunnelRecord.h"
#include "tunnel/TunnelStarter.h"

#include <chrono>
#include <memory>

// This system's implementations of what a tunnel needs.
namespace platform {

// Starts tunnel programs and waits about three seconds at most for their listener.
std::unique_ptr<tunnel::TunnelStarter> makeTunnelStarter();

// Checks a tunnel's target; the programs keep the bound of five seconds.
std::unique_ptr<tunnel::Reachability> makeReachability(std::chrono::milliseconds bound = std::chrono::seconds(5));

// A socket that binds with address reuse on 0.0.0.0, as the tunnel's listener does.
std::unique_ptr<tunnel::ProbeSocket> makeProbeSocket();

// The private folder of the record, created with access for the user alone on first use:
// `$XDG_RUNTIME_DIR/dravel`, or `$XDG_STATE_HOME/dravel` (default `~/.local/state/dravel`) when no
// runtime folder is set. A folder that is a link, belongs to someone else, is open to others or
// cannot take files is refused, with its path and the reason.
tunnel::RecordFolder tunnelRecordFolder();

// Holds this user's launches to one at a time (a lock on a file of the record's folder) until the
// result goes; waits `bound` at most. Null when the lock cannot be had: the launch then goes ahead
// alone, as it would without a record.
std::shared_ptr<void> lockLaunches(std::chrono::milliseconds bound = std::chrono::seconds(10));

// The record in tunnelRecordFolder(), looked up again at each call; one file per port.
std::unique_ptr<tunnel::TunnelRecord> makeTunnelRecord();

// True while `listener` runs as that very process, holds every listener that takes connections to
// 127.0.0.1:`listenPort` and carries the mark of a launch: a tunnel this product started, not just
// any process that an entry of the record names.
bool isStartedTunnel(const tunnel::ProcessIdentity& listener, int32_t listenPort);

} // namespace platform
