#include "ListenerClaim.h"

#include "LaunchMark.h"
#include "ListeningSockets.h"
#include "ProcessTable.h"

#include <algorithm>
#include <unistd.h>

namespace platform {

namespace {

bool holdsAll(int64_t pid, const std::vector<ListeningSocket>& sockets)
{
    return std::all_of(sockets.begin(), sockets.end(),
                       [pid](const ListeningSocket& socket) { return holdsSocket(pid, socket.inode); });
}

// The started process first, then those started after it (a daemon it forked is among the first
// of them), then the rest, for when process ids have wrapped around.
std::vector<int64_t> searchOrder(int64_t startedPid)
{
    std::vector<int64_t> ids = processIds();
    const auto later = std::upper_bound(ids.begin(), ids.end(), startedPid);
    std::vector<int64_t> ordered{startedPid};
    ordered.insert(ordered.end(), later, ids.end());
    for (auto it = ids.begin(); it != later; ++it)
        if (*it != startedPid)
            ordered.push_back(*it);
    return ordered;
}

ListenerClaim only(ListenerClaim::Kind kind)
{
    ListenerClaim claim;
    claim.kind = kind;
    return claim;
}

} // namespace

ListenerClaim claimListener(uint16_t port, const LaunchMark& mark, int64_t startedPid)
{
    const auto sockets = loopbackListeners(port);
    if (!sockets)
        return only(ListenerClaim::Kind::Unreadable);
    if (sockets->empty())
        return only(ListenerClaim::Kind::Nobody);
    const uid_t me = ::geteuid();
    if (std::any_of(sockets->begin(), sockets->end(), [me](const ListeningSocket& s) { return s.uid != me; }))
        return only(ListenerClaim::Kind::Foreign);

    bool startedHolds = false;
    for (const int64_t pid : searchOrder(startedPid)) {
        if (!mark.carriedBy(pid) || !holdsAll(pid, *sockets))
            continue;
        if (pid == startedPid) {
            startedHolds = true;
            continue;
        }
        if (const auto identity = processIdentity(pid))
            return {ListenerClaim::Kind::Ours, *identity};
    }
    if (startedHolds)
        if (const auto identity = processIdentity(startedPid))
            return {ListenerClaim::Kind::Ours, *identity};
    return only(ListenerClaim::Kind::Unsure);
}

bool ownsListener(const ProcessIdentity& owner, uint16_t port)
{
    const auto sockets = loopbackListeners(port);
    return sockets && !sockets->empty() && isRunning(owner) && holdsAll(owner.pid, *sockets);
}

} // namespace platform
