#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A stand-in stunnel in a program folder. It records how it was started (program and arguments)
// and its process id, then does what its mode says:
//   "listen" (default)  listen on the "-d host:port" address, with address reuse as the real tunnel
//                       has it, until stopped
//   "fail"              write the real tunnel's kind of error lines and exit with status 3
//   "quiet"             exit 0 without listening
//   "describe"          record its open descriptors and session, then exit 0
//   "idle"              keep running without listening
// Every stand-in still running is stopped, by its id, when this object goes.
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
    // Stops, by id, every stand-in still running as our child; those that ended were collected
    // already, and their ids may belong to someone else by now.
    void stopAll() const;

    static QByteArray read(const QString& path);

private:
    QString folder_;
};
