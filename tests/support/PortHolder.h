#pragma once

#include <cstdint>
#include <vector>

// Holds TCP ports with real listening sockets until destroyed. Other programs on the machine may hold
// ports of their own at any time; the tests count those as taken, never as a reason to stop.
class PortHolder
{
public:
    PortHolder() = default;
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    ~PortHolder();

    // Listens on 0.0.0.0:port, with address reuse as the tunnel has it; false when someone else holds it.
    bool hold(int32_t port);
    // Holds every port of [first, last] that it can; true when afterwards none of them counts as free,
    // taken by us or by someone else.
    bool holdRange(int32_t first, int32_t last);
    void releaseAll();

private:
    std::vector<int> sockets_;
};

// True when a plain socket, without address reuse, could bind the port on 0.0.0.0 right now; a
// connection in TIME-WAIT makes this false.
bool portIsFree(int32_t port);
// True when the window's own probe answers the port free (the probe socket of the platform layer):
// the search is tested against the probe it uses, whatever that makes of a connection in TIME-WAIT.
// A listener on any address makes it false.
bool portCountsAsFree(int32_t port);
// The first port of [first, last] that counts as free, or 0 when there is none.
int32_t firstFreePort(int32_t first, int32_t last);
// The last port of [first, last] that counts as free, or 0 when there is none.
int32_t lastFreePort(int32_t first, int32_t last);
