#pragma once

#include <sys/types.h>

namespace platform {

// Collects the end of our child `pid` on a thread of its own, whenever that comes, so that a
// tunnel ending long after its launch is not left defunct in this process. Takes over `pidfd`
// (the child's process descriptor, or -1). Installs no signal handler: the host owns those.
void collectInBackground(pid_t pid, int pidfd);

} // namespace platform
