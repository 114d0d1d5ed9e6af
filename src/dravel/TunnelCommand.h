#pragma once

#include <QString>
#include <QTextStream>

#include <optional>

namespace tunnel {
class ProbeSocket;
class Reachability;
class TunnelRecord;
class TunnelStarter;
} // namespace tunnel

// `--tunnel ADDRESS [--cert FILE.pem] [--save-command]`: a tunnel without the window.
struct TunnelCommandRequest
{
    QString address;
    std::optional<QString> certificate; // presented when given; it must exist, as Done requires
    bool saveCommand = false; // write the command file, as "Save cmdLine" does
    bool verify = false; // only a server whose certificate verifies, and a tunnel that accepts only it
    bool json = false; // print one JSON object instead of the address alone
};

struct TunnelCommandServices
{
    tunnel::Reachability& reachability;
    tunnel::TunnelStarter& tunnels;
    tunnel::TunnelRecord& record;
    tunnel::ProbeSocket& probe;
    QString programFolder;
};

// Checks, parses and launches as Done does, on the first free port. Once the tunnel listens the
// local address (or, with `json`, an object with the address, the port, the target and the server's
// certificate) goes to `out` and the status is 0, or 3 when the command file or the record entry
// could not be written (said on `err`); otherwise the message the window would show goes to `err`,
// one line per line, and the status is 1. The settings are neither read nor written.
int openTunnel(const TunnelCommandRequest& request, TunnelCommandServices services, QTextStream& out, QTextStream& err);
