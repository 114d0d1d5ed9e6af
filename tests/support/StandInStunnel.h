#pragma once

#include <QString>
#include <QStringList>

// A stand-in stunnel for the program folder: it records its arguments and its process id, then
// listens on the "-d host:port" address the way a started tunnel does, until stopped. It can be
// told to fail instead. Every process it started is stopped when the stand-in goes.
class StandInStunnel
{
public:
    enum class Behaviour { Listen, FailWithError };

    explicit StandInStunnel(const QString& programFolder);
    ~StandInStunnel();
    StandInStunnel(const StandInStunnel&) = delete;
    StandInStunnel& operator=(const StandInStunnel&) = delete;

    void setBehaviour(Behaviour behaviour);
    QString path() const;
    // The arguments of the last start, one list entry per argument.
    QStringList lastArguments() const;
    // How many times the stand-in was started.
    int starts() const;
    // Stops every process the stand-in started, by its id, and waits until each has gone.
    void stopAll();

private:
    QString folder_;
};
