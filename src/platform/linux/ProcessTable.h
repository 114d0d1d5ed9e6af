#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace platform {

// The ids of the processes /proc shows, in ascending order.
std::vector<int64_t> processIds();

// The children of `pid`, those of every one of its threads.
std::vector<int64_t> childrenOf(int64_t pid);

// The environment `pid` was started with, NUL-separated; empty when it cannot be read (another
// user's process, a process that has ended).
QByteArray processEnvironment(int64_t pid);

// True when one of the open descriptors of `pid` is the socket with this inode.
bool holdsSocket(int64_t pid, uint64_t inode);

} // namespace platform
