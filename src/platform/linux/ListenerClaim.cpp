#include "ListenerClaim.h"

#include "LaunchMark.h"
#include "ListeningSockets.h"
#include "ProcessTable.h"
#include "platform/TunnelServices.h"

#include <algorithm>
#include <unistd.h>

namespace platform {

namespace {

bool holdsAll(int64_t pid, const std::vector<ListeningSocket>& sockets)
{
    return std::all_of(sockets.begin(), sockets.end(),
                       [pid](const ListeningSocket& socket) { return holdsSocket(pid, socket.inode); });
}

// Those started after `startedPid` first (a daemon it forked and left is among the first of
// them), then the rest, for when process ids have wrapped around; none of `skip`.
std::vector<int64_t> searchOrder(int64_t startedPid, const std::vector<int64_t>& skip)
{
    std::vector<int64_t> ids = processIds();
    const auto later = std::upper_bound(ids.begin(), ids.end(), startedPid);
    std::vector<int64_t> ordered(later, ids.end());
    ordered.insert(ordered.end(), ids.begin(), later);
    std::erase_if(ordered, [&skip](int64_t pid) { return std::find(skip.begin(), skip.end(), pid) != skip.end(); });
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
    if (!mayHaveListener(port))
        return only(ListenerClaim::Kind::Nobody);
    const auto sockets = loopbackListeners(port);
    if (!sockets)
        return only(ListenerClaim::Kind::Unreadable);
    if (sockets->empty())
        return only(ListenerClaim::Kind::Nobody);
    const uid_t me = ::geteuid();
    if (std::any_of(sockets->begin(), sockets->end(), [me](const ListeningSocket& s) { return s.uid != me; }))
        return only(ListenerClaim::Kind::Foreign);

    const auto heldByMarked = [&](int64_t pid) { return mark.carriedBy(pid) && holdsAll(pid, *sockets); };
    // While the started process runs, a daemon it forks is its child: looking there first spares
    // a walk through every process while it listens on its own.
    std::vector<int64_t> family = childrenOf(startedPid);
    for (const int64_t child : family)
        if (heldByMarked(child))
            if (const auto identity = processIdentity(child))
                return {ListenerClaim::Kind::Ours, *identity};
    if (heldByMarked(startedPid))
        if (const auto identity = processIdentity(startedPid))
            return {ListenerClaim::Kind::Ours, *identity};
    family.push_back(startedPid);
    for (const int64_t pid : searchOrder(startedPid, family))
        if (heldByMarked(pid))
            if (const auto identity = processIdentity(pid))
                return {ListenerClaim::Kind::Ours, *identity};
    return only(ListenerClaim::Kind::Unsure);
}

bool ownsListener(const tunnel::ProcessIdentity& owner, uint16_t port)
{
    const auto sockets = loopbackListeners(port);
    return sockets && !sockets->empty() && isRunning(owner) && holdsAll(owner.pid, *sockets);
}

bool isStartedTunnel(const tunnel::ProcessIdentity& listener, int32_t listenPort)
{
    // Confirmed once more after the reads: the id may have passed to another process meanwhile.
    return listenPort >= 1 && listenPort <= 65535 && LaunchMark::someCarriedBy(listener.pid)
        && ownsListener(listener, static_cast<uint16_t>(listenPort)) && isRunning(listener);
}

} // namespace platform
