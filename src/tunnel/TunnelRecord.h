#pragma once

#include "ProcessIdentity.h"
#include "Reachability.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tunnel {

// The front end that started a tunnel.
enum class StartedBy { Dravel, Ostrand, DravelTunnel };

// The name users know it by: "Dravel", "Ostrand" or "Dravel --tunnel".
QString startedByName(StartedBy startedBy);
// The front end of such a name; nothing for any other text.
std::optional<StartedBy> startedByFromName(const QString& name);

// One started tunnel as the record keeps it.
struct TunnelEntry
{
    int32_t listenPort = 0;
    QString targetHost;
    int32_t targetPort = 0;
    QString certificate; // the client certificate file; empty when none is presented
    ProcessIdentity listener; // the process that holds the listening socket
    QDateTime started; // in UTC
    StartedBy startedBy = StartedBy::Dravel;
    std::optional<ServerCertificate> server; // who answered the check before the launch, without its PEM
    QString pinnedCertificate; // a verified tunnel's copy of the server certificate; empty when not verified

    friend bool operator==(const TunnelEntry&, const TunnelEntry&) = default;
};

// Where the record is kept: a folder for this user alone, or why there is none.
struct RecordFolder
{
    QString path; // absolute; empty when `error` is set
    QString error;
};

struct TunnelRecordRead
{
    QList<TunnelEntry> running; // sorted by listen port
    QStringList warnings; // one line per entry that could not be read and was skipped
    QString error; // set when the record itself could not be read; `running` is then empty
};

// The per-user record of the tunnels this product started, shared by every running copy of it.
class TunnelRecord
{
public:
    TunnelRecord() = default;
    TunnelRecord(const TunnelRecord&) = delete;
    TunnelRecord& operator=(const TunnelRecord&) = delete;
    virtual ~TunnelRecord() = default;

    // Adds `entry` in one atomic step, replacing an earlier entry for its port; false with `error`
    // when it could not be written (the record is then unchanged).
    virtual bool add(const TunnelEntry& entry, QString* error = nullptr) = 0;
    // The entries whose listener still runs as the very same process, sorted by port. Entries of
    // ended processes are dropped from the record; broken ones are skipped and reported.
    virtual TunnelRecordRead read() = 0;
    // Removes the entry for `entry.listenPort` when it still names the same listener, with its pinned
    // certificate; false when there was no such entry or it could not be removed.
    virtual bool remove(const TunnelEntry& entry) = 0;

    // Keeps `pem`, the certificate a tunnel on `listenPort` is to accept alone, in a file of the
    // record that only the user can read; its path, or nothing with the reason in `error`. It goes
    // with the entry (remove(), or a read that finds the tunnel ended), or by dropPin().
    virtual std::optional<QString> keepPin(int32_t listenPort, const QByteArray& pem, QString* error) = 0;
    // Removes a kept certificate whose tunnel did not come up.
    virtual void dropPin(const QString& path) = 0;
};

// A record kept as one file per port in a folder: `folder` tells where, asked at every call, and
// `isRunning` whether an entry's listener still runs as the very process that was recorded.
std::unique_ptr<TunnelRecord> makeFolderTunnelRecord(std::function<RecordFolder()> folder,
                                                     std::function<bool(const ProcessIdentity&)> isRunning);

} // namespace tunnel
