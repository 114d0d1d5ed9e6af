#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

struct StartResult
{
    bool started = false;
    QString error; // the system's description when the start failed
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
};

std::unique_ptr<ProcessStarter> makeProcessStarter();

} // namespace platform
