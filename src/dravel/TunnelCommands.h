#pragma once

#include "platform/TunnelServices.h"
#include "platform/TunnelStopping.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <chrono>

// The commands over the record of started tunnels. Each writes its result to `out`, errors and
// warnings to `err`, and returns the program's exit code.

using platform::tunnelStopGrace;

// One line per running tunnel, sorted by port, or one line saying that none runs: 0; 1 when the
// record cannot be read.
int listTunnels(tunnel::TunnelRecord& record, QTextStream& out, QTextStream& err);

// The running tunnels as one JSON array of entry objects, sorted by port, empty when none runs: 0;
// 1 when the record cannot be read.
int listTunnelsAsJson(tunnel::TunnelRecord& record, QTextStream& out, QTextStream& err);

// A tunnel is stopped only while its recorded process runs as the same process, holds the listener of
// its port and carries a launch mark; the entry of any other process is dropped, the process left alone.

// Stops the recorded tunnels on the ports given, each argument one port or several separated by commas:
// 0 once all have ended; 1 when one of them could not be stopped or no recorded tunnel runs there (the
// others are stopped all the same); 2, stopping nothing, when a text is no port.
int stopTunnels(tunnel::TunnelRecord& record, const QStringList& portArguments, QTextStream& out, QTextStream& err,
                std::chrono::milliseconds grace = tunnelStopGrace);

// Stops the recorded tunnel on port `portArgument`: 0 once it has ended; 1, stopping nothing, when no
// recorded tunnel runs there or the recorded process is not one; 2 when the text is no port.
int stopTunnel(tunnel::TunnelRecord& record, const QString& portArgument, QTextStream& out, QTextStream& err,
               std::chrono::milliseconds grace = tunnelStopGrace);

// Stops the tunnel this program launched on `port` with `listener`, through its entry when the record
// holds it (its pinned certificate goes with it), else by the process alone; says nothing unless it
// fails, which it tells on `err` and by false.
bool stopLaunchedTunnel(tunnel::TunnelRecord& record, int32_t port, const tunnel::ProcessIdentity& listener,
                        QTextStream& err, std::chrono::milliseconds grace = tunnelStopGrace);

// Stops every recorded tunnel, all signalled before any is waited for: 0; 1 when one could not be stopped.
int stopAllTunnels(tunnel::TunnelRecord& record, QTextStream& out, QTextStream& err,
                   std::chrono::milliseconds grace = tunnelStopGrace);
