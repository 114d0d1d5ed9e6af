#include "TunnelCommands.h"

#include "ExitStatus.h"

#include "platform/TunnelServices.h"
#include "platform/TunnelStopping.h"
#include "tunnel/TunnelEntryJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

// The running tunnels, with the record's warnings passed on; nothing when the record is unreadable.
std::optional<QList<tunnel::TunnelEntry>> runningTunnels(tunnel::TunnelRecord& record, QTextStream& err)
{
    const tunnel::TunnelRecordRead read = record.read();
    for (const QString& warning : read.warnings)
        err << "warning: " << warning << '\n';
    if (!read.error.isEmpty()) {
        err << read.error << '\n';
        return std::nullopt;
    }
    return read.running;
}

QString target(const tunnel::TunnelEntry& entry)
{
    return QStringLiteral("%1:%2").arg(entry.targetHost).arg(entry.targetPort);
}

QString since(const tunnel::TunnelEntry& entry)
{
    return entry.started.toUTC().toString(Qt::ISODate);
}

// Who answered the check before the launch, as far as the entry knows.
QString serverSummary(const tunnel::TunnelEntry& entry)
{
    if (!entry.server)
        return {};
    const tunnel::ServerCertificate& server = *entry.server;
    QString summary = QStringLiteral(", server: %1, ").arg(server.subject);
    if (!server.verified)
        return summary + QStringLiteral("not verified (%1)").arg(server.problem);
    return summary
        + (entry.pinnedCertificate.isEmpty() ? QStringLiteral("verified") : QStringLiteral("verified, pinned"));
}

std::optional<int32_t> portNumber(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

QString described(const tunnel::TunnelEntry& entry)
{
    return QStringLiteral("the tunnel on port %1 to %2 (process %3)")
        .arg(entry.listenPort)
        .arg(target(entry))
        .arg(entry.listener.pid);
}

// Says what became of each tunnel: first the entries that named no tunnel of ours (on `err`), then
// the stops; false when there was nothing of ours to stop or one could not be stopped.
bool report(const QList<platform::TunnelStop>& stops, QTextStream& out, QTextStream& err,
            std::chrono::milliseconds grace)
{
    using Outcome = platform::TunnelStop::Outcome;
    bool anyOurs = false;
    bool allStopped = true;
    for (const platform::TunnelStop& stop : stops)
        if (stop.outcome == Outcome::NotATunnel)
            err << "port " << stop.entry.listenPort
                << ": the recorded process is not a tunnel of Dravel; nothing was stopped\n";
    for (const platform::TunnelStop& stop : stops) {
        switch (stop.outcome) {
        case Outcome::NotATunnel:
            continue;
        case Outcome::Terminated:
            out << "Stopped " << described(stop.entry) << ".\n";
            break;
        case Outcome::Killed:
            out << "Killed " << described(stop.entry) << ": it did not end within " << grace.count()
                << " ms of TERM.\n";
            break;
        case Outcome::AlreadyEnded:
            out << "No need to stop " << described(stop.entry) << ": it had already ended.\n";
            break;
        case Outcome::Failed:
            err << "Could not stop " << described(stop.entry) << ": " << stop.error << '\n';
            allStopped = false;
            break;
        }
        anyOurs = true;
    }
    return anyOurs && allStopped;
}

} // namespace

int listTunnels(tunnel::TunnelRecord& record, QTextStream& out, QTextStream& err)
{
    const auto running = runningTunnels(record, err);
    if (!running)
        return exitstatus::failure;
    if (running->isEmpty())
        out << "No tunnel is running.\n";
    for (const tunnel::TunnelEntry& entry : *running)
        out << "port " << entry.listenPort << " -> " << target(entry)
            << ", certificate: " << (entry.certificate.isEmpty() ? "no" : "yes") << ", process " << entry.listener.pid
            << ", since " << since(entry) << " (" << tunnel::startedByName(entry.startedBy) << ")"
            << serverSummary(entry) << '\n';
    return exitstatus::success;
}

int listTunnelsAsJson(tunnel::TunnelRecord& record, QTextStream& out, QTextStream& err)
{
    const auto running = runningTunnels(record, err);
    if (!running)
        return exitstatus::failure;
    QJsonArray entries;
    for (const tunnel::TunnelEntry& entry : *running)
        entries.append(tunnel::tunnelEntryToJson(entry));
    out << QJsonDocument(entries).toJson(QJsonDocument::Compact) << '\n';
    return exitstatus::success;
}

int stopTunnel(tunnel::TunnelRecord& record, const QString& portArgument, QTextStream& out, QTextStream& err,
               std::chrono::milliseconds grace)
{
    const auto port = portNumber(portArgument);
    if (!port) {
        err << '"' << portArgument << "\" is not a port number (1 to 65535).\n";
        return exitstatus::usage;
    }
    const auto running = runningTunnels(record, err);
    if (!running)
        return exitstatus::failure;
    for (const tunnel::TunnelEntry& entry : *running) {
        if (entry.listenPort != *port)
            continue;
        return report(platform::stopRecordedTunnels(record, {entry}, grace), out, err, grace) ? exitstatus::success
                                                                                              : exitstatus::failure;
    }
    err << "No recorded tunnel runs on port " << *port << "; nothing was stopped.\n";
    return exitstatus::failure;
}

int stopAllTunnels(tunnel::TunnelRecord& record, QTextStream& out, QTextStream& err, std::chrono::milliseconds grace)
{
    const auto running = runningTunnels(record, err);
    if (!running)
        return exitstatus::failure;
    const QList<platform::TunnelStop> stops = platform::stopRecordedTunnels(record, *running, grace);
    const bool anyOurs = std::any_of(stops.cbegin(), stops.cend(), [](const platform::TunnelStop& stop) {
        return stop.outcome != platform::TunnelStop::Outcome::NotATunnel;
    });
    if (!anyOurs) {
        report(stops, out, err, grace);
        out << "No tunnel is running.\n";
        return exitstatus::success;
    }
    return report(stops, out, err, grace) ? exitstatus::success : exitstatus::failure;
}
