#pragma once

#include "tunnel/ProcessIdentity.h"

#include <QList>
#include <QString>

#include <chrono>

namespace platform {

struct ProcessEnding
{
    enum class Outcome {
        Terminated, // ended after TERM
        Killed, // ignored TERM for the whole grace time, ended by KILL
        NotRunning, // had already ended: nothing was signalled
        Failed, // could not be signalled, or did not end even after KILL
    };
    Outcome outcome = Outcome::Failed;
    QString error; // Failed: why
};

// The one way the product stops processes. Ends the very processes `identities` name, never later
// ones with the same ids: TERM to all of them, up to `grace` for them to end, then KILL to those left
// and a short wait. Returns once all have ended or the waits are over, one outcome per identity.
QList<ProcessEnding> endProcesses(const QList<tunnel::ProcessIdentity>& identities, std::chrono::milliseconds grace);

// endProcesses() for one process.
ProcessEnding endProcess(const tunnel::ProcessIdentity& identity, std::chrono::milliseconds grace);

} // namespace platform
