#pragma once

#include <QByteArray>
#include <QString>

#include <csignal>

namespace platform {

// How a tunnel program that ended with a failure is described: its exit status or signal, then at
// most a few of its own error lines, the cause first. `errorOutput` is what it wrote to standard error.
QString endedDescription(const siginfo_t& ending, const QByteArray& errorOutput);

} // namespace platform
