#pragma once

#include <QString>
#include <QTextStream>

#include <optional>

namespace platform {
class ProbeSocket;
class Reachability;
class TunnelRecord;
class TunnelStarter;
} // namespace platform

// `--tunnel ADDRESS [--cert FILE.pem] [--save-command]`: a tunnel without the window.
struct TunnelCommandRequest
{
    QString address;
    std::optional<QString> certificate; // presented when given; it must exist, as Done requires
    bool saveCommand = false; // write the command file, as "Save cmdLine" does
};

struct TunnelCommandServices
{
    platform::Reachability& reachability;
    platform::TunnelStarter& tunnels;
    platform::TunnelRecord& record;
    platform::ProbeSocket& probe;
    QString programFolder;
};

// Checks, parses and launches as Done does, on the first free port. Once the tunnel listens the
// local address goes to `out` and the status is 0; otherwise the message the window would show goes
// to `err`, one line per line, and the status is 1. The settings are neither read nor written.
int openTunnel(const TunnelCommandRequest& request, TunnelCommandServices services, QTextStream& out, QTextStream& err);
