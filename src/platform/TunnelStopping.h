#pragma once

#include "tunnel/TunnelRecord.h"

#include <QList>
#include <QString>

#include <chrono>

namespace platform {

// How long a stopped tunnel may take to end after TERM before it is killed.
constexpr std::chrono::milliseconds tunnelStopGrace(2000);

// What became of one recorded tunnel that was to be stopped.
struct TunnelStop
{
    enum class Outcome {
        Terminated, // ended after TERM; its entry is gone
        Killed, // ignored TERM for the whole grace time, ended by KILL; its entry is gone
        AlreadyEnded, // had ended before it was signalled; its entry is gone
        NotATunnel, // the entry named a process that is no tunnel of ours: left alone, its entry dropped
        Failed, // could not be ended; its entry stays
    };
    tunnel::TunnelEntry entry;
    Outcome outcome = Outcome::Failed;
    QString error; // Failed: why
};

// The one way the product stops recorded tunnels, for the command line and the window alike. A
// tunnel is signalled only while isStartedTunnel() holds for it; the others are dropped from
// `record` unsignalled. Ours get TERM together and one wait of `grace`, then KILL. One outcome per
// entry, in the order of `entries`.
QList<TunnelStop> stopRecordedTunnels(tunnel::TunnelRecord& record, const QList<tunnel::TunnelEntry>& entries,
                                      std::chrono::milliseconds grace = tunnelStopGrace);

} // namespace platform
