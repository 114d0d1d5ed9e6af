#include "TunnelCommands.h"

#include "CommandLineText.h"
#include "ExitStatus.h"

#include "platform/ProcessEnding.h"
#include "platform/TunnelServices.h"
#include "tunnel/TargetUrl.h"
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
        err << commandlinetext::warning(warning);
    if (!read.error.isEmpty()) {
        err << commandlinetext::failure(read.error);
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
        err << commandlinetext::failure(
            QStringLiteral("port %1: the recorded process is not a tunnel of Dravel; nothing was stopped")
                .arg(entry.listenPort));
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
            err << commandlinetext::failure(
                QStringLiteral("could not stop %1: %2").arg(described(entry), ending.error));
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
    for (const tunnel::TunnelEntry& entry : *running) {
        // The address to hand out, beside the entry's own fields; the record file need not keep it.
        QJsonObject object = tunnel::tunnelEntryToJson(entry);
        object.insert(QStringLiteral("address"), localAddress(entry.listenPort, QStringLiteral("/")));
        entries.append(object);
    }
    out << QJsonDocument(entries).toJson(QJsonDocument::Compact) << '\n';
    return exitstatus::success;
}

int stopTunnels(tunnel::TunnelRecord& record, const QStringList& portArguments, QTextStream& out, QTextStream& err,
                std::chrono::milliseconds grace)
{
    // All checked before anything is stopped: a mistyped port stops none.
    QList<int32_t> ports;
    for (const QString& argument : portArguments) {
        for (const QString& text : argument.split(QLatin1Char(','))) {
            const auto port = portNumber(text);
            if (!port) {
                err << commandlinetext::failure(QStringLiteral("\"%1\" is not a port number (1 to 65535)").arg(text));
                return exitstatus::usage;
            }
            if (!ports.contains(*port))
                ports.append(*port);
        }
    }
    const auto running = runningTunnels(record, err);
    if (!running)
        return exitstatus::failure;
    bool allFound = true;
    QList<tunnel::TunnelEntry> asked;
    for (const int32_t port : std::as_const(ports)) {
        const auto entry = std::find_if(running->cbegin(), running->cend(),
                                        [port](const tunnel::TunnelEntry& e) { return e.listenPort == port; });
        if (entry == running->cend()) {
            err << commandlinetext::failure(QStringLiteral("no recorded tunnel runs on port %1").arg(port));
            allFound = false;
            continue;
        }
        asked.append(*entry);
    }
    const QList<tunnel::TunnelEntry> tunnels = startedTunnels(record, asked, err);
    const bool allStopped = stop(record, tunnels, out, err, grace);
    return allFound && tunnels.size() == asked.size() && allStopped ? exitstatus::success : exitstatus::failure;
}

int stopTunnel(tunnel::TunnelRecord& record, const QString& portArgument, QTextStream& out, QTextStream& err,
               std::chrono::milliseconds grace)
{
    return stopTunnels(record, QStringList{portArgument}, out, err, grace);
}

bool stopLaunchedTunnel(tunnel::TunnelRecord& record, int32_t port, const tunnel::ProcessIdentity& listener,
                        QTextStream& err, std::chrono::milliseconds grace)
{
    const tunnel::TunnelRecordRead read = record.read();
    for (const tunnel::TunnelEntry& entry : read.running) {
        if (entry.listenPort != port || !(entry.listener == listener))
            continue;
        const QList<tunnel::TunnelEntry> tunnels = startedTunnels(record, {entry}, err);
        QString said;
        QTextStream quiet(&said);
        return !tunnels.isEmpty() && stop(record, tunnels, quiet, err, grace);
    }
    // Not in the record (it could not be written): the process this launch started goes all the same.
    const platform::ProcessEnding ending = platform::endProcess(listener, grace);
    if (ending.outcome != platform::ProcessEnding::Outcome::Failed)
        return true;
    err << commandlinetext::failure(QStringLiteral("could not stop the tunnel on port %1 (process %2): %3")
                                        .arg(port)
                                        .arg(listener.pid)
                                        .arg(ending.error));
    return false;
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
