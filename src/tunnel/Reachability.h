#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

namespace tunnel {

struct ReachAnswer
{
    bool reachable = false;
    QString failure; // what stood in the way, naming the cause; empty when reachable
};

// Whether the target of a tunnel takes TCP connections, asked before the tunnel is started towards it.
class Reachability
{
public:
    Reachability() = default;
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;
    virtual ~Reachability() = default;

    // Resolves `host` as the tunnel does (every IPv4 and IPv6 address) and opens a plain TCP connection to
    // `port` on one of them, closed at once with nothing sent. Blocks the calling thread, any thread, for
    // no longer than the bound, resolution included.
    virtual ReachAnswer check(const QString& host, int32_t port) = 0;
};

} // namespace tunnel
