#pragma once

#include "ProcessIdentity.h"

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

// Ends the very process `identity` names, never a later one with the same id: TERM, up to `grace`
// for it to end, then KILL and a short wait. Returns once it has ended or the waits are over.
ProcessEnding endProcess(const ProcessIdentity& identity, std::chrono::milliseconds grace);

} // namespace platform
