/*
 * Lists and stops the tunnels held in the record. The commands fetch the running entries through
 * runningTunnels, which passes on warnings and gives nothing when the record cannot be read; the
 * callers then return failure. Entries to be stopped go to platform::stopRecordedTunnels, and
 * report() turns the outcomes into messages, a verdict and a count, from which each command works
 * out its result. stopLaunchedTunnel serves a launch of this program instead of a user's request,
 * so it reads the record itself and also copes with a missing entry.
 */
#include "TunnelCommands.h"

#include "CommandLineText.h"
#include "ExitStatus.h"

#include "platform/ProcessEnding.h"
#include "platform/TunnelServices.h"
#include "platform/TunnelStopping.h"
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
    // Warnings are written before the error is looked at, so a record that gives both has both
    // told.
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
    // In UTC, so the text does not depend on the machine's time zone; it ends in Z, as in
    // 2024-05-01T09:30:00Z.
    return entry.started.toUTC().toString(Qt::ISODate);
}

// Who answered the check before the launch, as far as the entry knows.
QString serverSummary(const tunnel::TunnelEntry& entry)
{
    // An entry without a server adds nothing to its line. Otherwise the text continues the line
    // after a comma, ending in "not verified (...)" with the problem, "verified", or "verified,
    // pinned" when the tunnel accepts only that certificate.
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
    // At most five digits, so toInt cannot overflow. The range is checked afterwards: 99999
    // matches here and is refused below, 0 likewise, while 00080 is taken as 80. Signs and spaces
    // do not match.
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
// the stops; false when one could not be stopped. `ours` gets how many of them were ours.
bool report(const QList<platform::TunnelStop>& stops, QTextStream& out, QTextStream& err,
            std::chrono::milliseconds grace, qsizetype* ours = nullptr)
{
    using Outcome = platform::TunnelStop::Outcome;
    qsizetype count = 0;
    bool allStopped = true;
    for (const platform::TunnelStop& stop : stops)
        if (stop.outcome == Outcome::NotATunnel)
            err << commandlinetext::failure(
                QStringLiteral("port %1: the recorded process is not a tunnel of Dravel; nothing was stopped")
                    .arg(stop.entry.listenPort));
    for (const platform::TunnelStop& stop : stops) {
        switch (stop.outcome) {
        case Outcome::NotATunnel:
            // Goes on with the next stop and so skips the count below, whereas the breaks leave
            // only the switch. A tunnel that could not be stopped is therefore still counted as
            // ours.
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
            err << commandlinetext::failure(
                QStringLiteral("could not stop %1: %2").arg(described(stop.entry), stop.error));
            allStopped = false;
            break;
        }
        ++count;
    }
    // Callers compare the count with what they asked for, because the return value alone stays
    // true when a recorded process was not a tunnel of ours.
    if (ours)
        *ours = count;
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
    // Stays an empty array when nothing runs, so the output is then [] and still valid JSON.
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
        // Empty parts are kept by split and refused by portNumber: "1034," gives "1034" and "",
        // and the command ends with status 2 before the record is even read.
        for (const QString& text : argument.split(QLatin1Char(','))) {
            const auto port = portNumber(text);
            if (!port) {
                err << commandlinetext::failure(QStringLiteral("\"%1\" is not a port number (1 to 65535)").arg(text));
                return exitstatus::usage;
            }
            // A port given twice, as in --stop 1034,1034, is asked for once; a second request
            // would find the same entry again and count it twice.
            if (!ports.contains(*port))
                ports.append(*port);
        }
    }
    const auto running = runningTunnels(record, err);
    if (!running)
        return exitstatus::failure;
    // Remembers a port without an entry while the loop goes on, so the other tunnels are still
    // stopped but the status becomes 1.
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
    qsizetype ours = 0;
    const bool allStopped = report(platform::stopRecordedTunnels(record, asked, grace), out, err, grace, &ours);
    // Success needs all three: every port had an entry, every entry was a tunnel of ours, and none
    // failed to stop. With 1034 recorded and 1035 not, 1034 is stopped and the status is 1. A
    // tunnel that had already ended counts as success.
    return allFound && ours == asked.size() && allStopped ? exitstatus::success : exitstatus::failure;
}

int stopTunnel(tunnel::TunnelRecord& record, const QString& portArgument, QTextStream& out, QTextStream& err,
               std::chrono::milliseconds grace)
{
    // The text goes through the same splitting, so a list with commas is accepted here as well.
    return stopTunnels(record, QStringList{portArgument}, out, err, grace);
}

bool stopLaunchedTunnel(tunnel::TunnelRecord& record, int32_t port, const tunnel::ProcessIdentity& listener,
                        QTextStream& err, std::chrono::milliseconds grace)
{
    const tunnel::TunnelRecordRead read = record.read();
    for (const tunnel::TunnelEntry& entry : read.running) {
        // The port alone would not do: another tunnel may have taken it since, and only the
        // process this launch started is to end.
        if (entry.listenPort != port || !(entry.listener == listener))
            continue;
        QString said;
        // Takes the "Stopped ..." lines and drops them, as the user never asked for this stop;
        // failures still go to `err`. The text is declared before the stream that writes to it, so
        // it outlives it.
        QTextStream quiet(&said);
        qsizetype ours = 0;
        const bool stopped = report(platform::stopRecordedTunnels(record, {entry}, grace), quiet, err, grace, &ours);
        // Also false when report() counted nothing, which means the recorded process was not a
        // tunnel of ours and was left running.
        return stopped && ours == 1;
    }
    // Not in the record (it could not be written): the process this launch started goes all the same.
    const platform::ProcessEnding ending = platform::endProcess(listener, grace);
    // Any outcome but Failed counts as done, since the aim is only that the process is gone.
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
    qsizetype ours = 0;
    const bool allStopped = report(platform::stopRecordedTunnels(record, *running, grace), out, err, grace, &ours);
    // Said for an empty record and also when none of its entries was a tunnel of ours. A tunnel
    // that failed to stop is counted, so this line does not appear beside its error.
    if (ours == 0)
        out << "No tunnel is running.\n";
    return allStopped ? exitstatus::success : exitstatus::failure;
}
