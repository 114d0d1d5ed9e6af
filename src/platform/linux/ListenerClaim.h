#pragma once

#include "platform/ProcessIdentity.h"

#include <cstdint>

namespace platform {

class LaunchMark;

// Whose listener takes connections to 127.0.0.1 on a port, seen from one launch.
struct ListenerClaim
{
    enum class Kind {
        Nobody, // nothing listens there
        Ours, // one process of the launch holds every such listener
        Foreign, // a listener belongs to another user
        Unsure, // a listener that no process of the launch holds: another program's, or one of ours in the middle of a
                // fork
        Unreadable, // the kernel's socket tables cannot be read
    };
    Kind kind = Kind::Nobody;
    tunnel::ProcessIdentity owner; // for Ours: a process other than the started one when such a one holds it
};

ListenerClaim claimListener(uint16_t port, const LaunchMark& mark, int64_t startedPid);

// True while `owner` runs and holds every listener that takes connections to 127.0.0.1:`port`.
bool ownsListener(const tunnel::ProcessIdentity& owner, uint16_t port);

} // namespace platform
