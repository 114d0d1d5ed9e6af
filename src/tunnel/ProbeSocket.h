#pragma once

#include <cstdint>
#include <memory>

namespace tunnel {

// A TCP socket that is only ever bound to a local port on all IPv4 addresses and closed again:
// it never listens, connects or sends.
class ProbeSocket
{
public:
    ProbeSocket() = default;
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;
    virtual ~ProbeSocket() = default;

    // Chooses the port the next bind uses; false for a number that is no TCP port (0 to 65535).
    virtual bool setLocalPort(int32_t port) = 0;
    // Binds the chosen port on 0.0.0.0 with address reuse, as the tunnel's listener does: false when the
    // tunnel could not listen there either (a listener on any address, a bound socket, a refused port);
    // a connection left in TIME-WAIT does not count.
    virtual bool bind() = 0;
    // Releases the socket and its port; harmless when already closed.
    virtual void close() = 0;
};

} // namespace tunnel
