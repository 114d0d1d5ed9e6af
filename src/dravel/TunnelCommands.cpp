#include "TunnelCommands.h"

#include "ExitStatus.h"

#include "platform/ProcessEnding.h"
#include "tunnel/TunnelEntryJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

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

// Ends the tunnel's listener and drops its entry; false when it could not be ended.
bool stop(tunnel::TunnelRecord& record, const tunnel::TunnelEntry& entry, QTextStream& out, QTextStream& err,
          std::chrono::milliseconds grace)
{
    const platform::ProcessEnding ending = platform::endProcess(entry.listener, grace);
    const QString tunnel = QStringLiteral("the tunnel on port %1 to %2 (process %3)")
                               .arg(entry.listenPort)
                               .arg(target(entry))
                               .arg(entry.listener.pid);
    switch (ending.outcome) {
    case platform::ProcessEnding::Outcome::Terminated:
        out << "Stopped " << tunnel << ".\n";
        break;
    case platform::ProcessEnding::Outcome::Killed:
        out << "Killed " << tunnel << ": it did not end within " << grace.count() << " ms of TERM.\n";
        break;
    case platform::ProcessEnding::Outcome::NotRunning:
        out << "No need to stop " << tunnel << ": it had already ended.\n";
        break;
    case platform::ProcessEnding::Outcome::Failed:
        err << "Could not stop " << tunnel << ": " << ending.error << '\n';
        return false;
    }
    record.remove(entry);
    return true;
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
    for (const tunnel::TunnelEntry& entry : *running)
        if (entry.listenPort == *port)
            return stop(record, entry, out, err, grace) ? exitstatus::success : exitstatus::failure;
    err << "No recorded tunnel runs on port " << *port << "; nothing was stopped.\n";
    return exitstatus::failure;
}

int stopAllTunnels(tunnel::TunnelRecord& record, QTextStream& out, QTextStream& err, std::chrono::milliseconds grace)
{
    const auto running = runningTunnels(record, err);
    if (!running)
        return exitstatus::failure;
    if (running->isEmpty())
        out << "No tunnel is running.\n";
    bool allStopped = true;
    for (const tunnel::TunnelEntry& entry : *running)
        allStopped = stop(record, entry, out, err, grace) && allStopped;
    return allStopped ? exitstatus::success : exitstatus::failure;
}
