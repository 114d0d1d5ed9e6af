#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// A stand-in stunnel in a program folder. It records how it was started (program and arguments)
// and the id of each of its processes, then does what its mode says:
//   "listen" (default)  listen on the "-d host:port" address, with address reuse as the real tunnel
//                       has it, in the foreground until stopped
//   "daemon"            listen, then fork a child that keeps the listener, while the started
//                       process exits 0, as the real tunnel does; the child's id goes to "stand-in.daemon"
//   "daemon-fail"       the same, but the started process exits with status 2
//   "slow"              wait half a second, then listen (status 1 when the port is taken)
//   "slow3"             wait three seconds, then listen (status 1 when the port is taken)
//   "late"              keep running, while a child it forked listens only after four seconds
//   "fail"              write the real tunnel's kind of error lines and exit with status 3
//   "passphrase"        write what the real tunnel writes for an encrypted private key and exit 1
//   "garbled-key"       write what it writes when its try without a passphrase yields garbage
//                       (the "-p" file named as the key), and exit 1
//   "quiet"             exit 0 without listening
//   "describe"          record its open descriptors and session, then exit 0
//   "idle"              keep running without listening
// Every stand-in process still running is stopped, by its id, when this object goes.
class StandInStunnel
{
public:
    explicit StandInStunnel(const QString& programFolder);
    ~StandInStunnel();
    StandInStunnel(const StandInStunnel&) = delete;
    StandInStunnel& operator=(const StandInStunnel&) = delete;

    void setMode(const QByteArray& mode) const;
    QString path() const { return file(QStringLiteral("stunnel")); }
    QString file(const QString& name) const { return folder_ + QLatin1Char('/') + name; }

    // The program and arguments of the last start, program first; empty before any start.
    QStringList recorded() const;
    // The arguments of the last start.
    QStringList lastArguments() const { return recorded().mid(1); }
    // How many times the stand-in was started.
    int starts() const;
    // The ids of every stand-in process so far, the started ones and those they forked.
    QList<int64_t> processIds() const;
    // The stand-in processes of this folder that still run (a defunct one does not).
    QList<int64_t> running() const;
    // Stops, by id, every stand-in process of this folder that still runs, and waits until each
    // has ended. Collecting them is left to their parent.
    void stopAll() const;

    static QByteArray read(const QString& path);

private:
    // True when `pid` runs as a stand-in of this folder: ids of ended ones may belong to others by now.
    bool isOurs(int64_t pid) const;

    QString folder_;
};
