#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {

struct StartResult
{
    bool started = false;
    QString error; // the system's description when the start failed
};

// How a watched program ended.
struct ProgramEnd
{
    bool succeeded = false; // started, and ended by itself with status 0
    QString description; // otherwise, what went wrong
};

// Starts programs with an argument list and no shell in between.
class ProcessStarter
{
public:
    ProcessStarter() = default;
    ProcessStarter(const ProcessStarter&) = delete;
    ProcessStarter& operator=(const ProcessStarter&) = delete;
    virtual ~ProcessStarter() = default;

    // Starts `program` detached (it outlives us, is never waited for) with standard input and
    // output on the null device; returns as soon as the start was accepted or refused.
    virtual StartResult startDetached(const QString& program, const QStringList& arguments) = 0;

    // Starts `program` the same way and returns at once; `ended` runs once, later, from the event
    // loop, when the program could not be started or has ended. A program still running when the
    // starter goes is left running, and its `ended` is dropped.
    virtual void startWatched(const QString& program, const QStringList& arguments,
                              std::function<void(const ProgramEnd&)> ended)
        = 0;
};

std::unique_ptr<ProcessStarter> makeProcessStarter();

} // namespace platform
