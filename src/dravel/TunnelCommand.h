#pragma once

#include <QString>
#include <QStringList>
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
    bool reuse = false; // hand out a running tunnel of the record to the same target, when there is one
    QStringList command; // run this with the address, then stop the tunnel; empty: print the address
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
// could not be written (said on `err`); otherwise the cause goes to `err` as one line
// "Dravel: ..." (stunnel's explanation indented below it), and the status is 1. The settings are neither read nor
// written. With `reuse`, a running recorded tunnel to the same host and port, with the same client certificate and the
// same verification (pinned or not), is handed out instead of a new one. With `command`, nothing is printed: the
// command runs with the address (see EndingSignals::run), the tunnel is stopped once it ends, unless it was reused, and
// the status is the command's. SIGINT, SIGTERM and SIGHUP are passed on to the command and waited out; one before the
// command runs stops the launch, with the status 128+N.
int openTunnel(const TunnelCommandRequest& request, TunnelCommandServices services, QTextStream& out, QTextStream& err);
