/*
 * Stops recorded tunnels in two passes. The first sorts the entries: those that are not started
 * tunnels leave the record at once, the others are collected. The second ends the collected
 * processes in one call and copies each ending back to its entry's result.
 */
#include "TunnelStopping.h"

#include "ProcessEnding.h"
#include "TunnelServices.h"

namespace platform {

QList<TunnelStop> stopRecordedTunnels(tunnel::TunnelRecord& record, const QList<tunnel::TunnelEntry>& entries,
                                      std::chrono::milliseconds grace)
{
    QList<TunnelStop> stops;
    // Runs parallel to `listeners`, and so to `endings`. With entries A (ours), B (not ours) and C
    // (ours) it holds 0 and 2, so endings[1] belongs to stops[2].
    QList<qsizetype> ours; // indexes into `stops`
    QList<tunnel::ProcessIdentity> listeners;
    for (const tunnel::TunnelEntry& entry : entries) {
        TunnelStop stop{entry, TunnelStop::Outcome::NotATunnel, {}};
        if (isStartedTunnel(entry.listener, entry.listenPort)) {
            ours.append(stops.size());
            listeners.append(entry.listener);
        } else {
            record.remove(entry);
        }
        stops.append(stop);
    }
    if (listeners.isEmpty())
        return stops;
    // All signalled before any is waited for: stopping many takes one grace time, not one each.
    const QList<ProcessEnding> endings = endProcesses(listeners, grace);
    for (qsizetype i = 0; i < ours.size(); ++i) {
        TunnelStop& stop = stops[ours[i]];
        const ProcessEnding& ending = endings[i];
        switch (ending.outcome) {
        case ProcessEnding::Outcome::Terminated:
            stop.outcome = TunnelStop::Outcome::Terminated;
            break;
        case ProcessEnding::Outcome::Killed:
            stop.outcome = TunnelStop::Outcome::Killed;
            break;
        case ProcessEnding::Outcome::NotRunning:
            stop.outcome = TunnelStop::Outcome::AlreadyEnded;
            break;
        case ProcessEnding::Outcome::Failed:
            stop.outcome = TunnelStop::Outcome::Failed;
            stop.error = ending.error;
            // Goes on to the next tunnel, past the removal below: a process that may still run
            // keeps its entry.
            continue;
        }
        record.remove(stop.entry);
    }
    return stops;
}

} // namespace platform
