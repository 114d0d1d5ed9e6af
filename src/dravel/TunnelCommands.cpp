#include "TunnelCommands.h"

#include "ExitStatus.h"

#include "platform/ProcessEnding.h"
#include "platform/TunnelServices.h"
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

QString described(const tunnel::TunnelEntry& entry)
{
    return QStringLiteral("the tunnel on port %1 to %2 (process %3)")
        .arg(entry.listenPort)
        .arg(target(entry))
        .arg(entry.listener.pid);
}

// The entries whose process is a tunnel of ours; any other process an entry names is left alone,
// said on `err`, and its entry dropped.
QList<tunnel::TunnelEntry> startedTunnels(tunnel::TunnelRecord& record, const QList<tunnel::TunnelEntry>& entries,
                                          QTextStream& err)
{
    QList<tunnel::TunnelEntry> tunnels;
    for (const tunnel::TunnelEntry& entry : entries) {
        if (platform::isStartedTunnel(entry.listener, entry.listenPort)) {
            tunnels.append(entry);
            continue;
        }
        err << "port " << entry.listenPort << ": the recorded process is not a tunnel of Dravel; nothing was stopped\n";
        record.remove(entry);
    }
    return tunnels;
}

// Ends the listeners of `tunnels` together (TERM to all, then one wait for all) and drops the entries of
// those that ended; false when one could not be ended.
bool stop(tunnel::TunnelRecord& record, const QList<tunnel::TunnelEntry>& tunnels, QTextStream& out, QTextStream& err,
          std::chrono::milliseconds grace)
{
    if (tunnels.isEmpty())
        return true;
    QList<tunnel::ProcessIdentity> listeners;
    for (const tunnel::TunnelEntry& entry : tunnels)
        listeners.append(entry.listener);
    const QList<platform::ProcessEnding> endings = platform::endProcesses(listeners, grace);
    bool allStopped = true;
    for (qsizetype i = 0; i < tunnels.size(); ++i) {
        const tunnel::TunnelEntry& entry = tunnels[i];
        const platform::ProcessEnding& ending = endings[i];
        switch (ending.outcome) {
        case platform::ProcessEnding::Outcome::Terminated:
            out << "Stopped " << described(entry) << ".\n";
            break;
        case platform::ProcessEnding::Outcome::Killed:
            out << "Killed " << described(entry) << ": it did not end within " << grace.count() << " ms of TERM.\n";
            break;
        case platform::ProcessEnding::Outcome::NotRunning:
            out << "No need to stop " << described(entry) << ": it had already ended.\n";
            break;
        case platform::ProcessEnding::Outcome::Failed:
            err << "Could not stop " << described(entry) << ": " << ending.error << '\n';
            allStopped = false;
            continue;
        }
        record.remove(entry);
    }
    return allStopped;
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
        const QList<tunnel::TunnelEntry> tunnels = startedTunnels(record, {entry}, err);
        return !tunnels.isEmpty() && stop(record, tunnels, out, err, grace) ? exitstatus::success : exitstatus::failure;
    }
    err << "No recorded tunnel runs on port " << *port << "; nothing was stopped.\n";
    return exitstatus::failure;
}

int stopAllTunnels(tunnel::TunnelRecord& record, QTextStream& out, QTextStream& err, std::chrono::milliseconds grace)
{
    const auto running = runningTunnels(record, err);
    if (!running)
        return exitstatus::failure;
    const QList<tunnel::TunnelEntry> tunnels = startedTunnels(record, *running, err);
    if (tunnels.isEmpty())
        out << "No tunnel is running.\n";
    return stop(record, tunnels, out, err, grace) ? exitstatus::success : exitstatus::failure;
}
