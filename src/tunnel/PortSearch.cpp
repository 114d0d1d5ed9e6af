/*
 * Walks the port range upwards for a free port, and tests a single port by briefly binding a probe
 * socket to it.
 */
#include "PortSearch.h"

#include "ProbeSocket.h"

std::optional<int32_t> firstFreePort(const std::function<bool(int32_t)>& isFree)
{
    // Both ends count: 1230 - 1030 + 1 = 201 candidates.
    constexpr int16_t portCount = lastListenPort - firstListenPort + 1;
    for (int16_t n = 0; n < portCount; ++n) {
        const int32_t candidate = firstListenPort + n;
        if (isFree(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool isFreePort(tunnel::ProbeSocket& probe, int32_t port)
{
    probe.close();
    const bool free = probe.setLocalPort(port) && probe.bind();
    probe.close();
    return free;
}
