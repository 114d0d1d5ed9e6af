/*
 * Occupies TCP ports with listening sockets and tells which ports are free, by a plain bind or by
 * the platform's probe socket. A held port stays taken because its descriptor is kept in sockets_
 * until releaseAll() or the destructor. The free-port checks close their socket before they
 * return, so an answer reserves nothing.
 */
#include "PortHolder.h"

#include "platform/TunnelServices.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// With address reuse, as the tunnel has it, a port whose last connection sits in TIME-WAIT can be
// bound and listened on.
int boundSocket(int32_t port, bool reuse)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

PortHolder::~PortHolder()
{
    releaseAll();
}

bool PortHolder::hold(int32_t port)
{
    const int fd = boundSocket(port, true);
    if (fd < 0)
        return false;
    if (::listen(fd, 4) != 0) {
        ::close(fd);
        return false;
    }
    sockets_.push_back(fd);
    return true;
}

bool PortHolder::holdRange(int32_t first, int32_t last)
{
    // A refused port is no failure here, as the search below decides. With 5001 of [5000, 5002]
    // taken elsewhere, this holds 5000 and 5002, and the result is true if all three then probe as
    // taken.
    for (int32_t port = first; port <= last; ++port)
        hold(port);
    return firstFreePort(first, last) == 0;
}

void PortHolder::releaseAll()
{
    for (int fd : sockets_)
        ::close(fd);
    // Without this the destructor would close the same numbers again, which may by then belong to
    // other files.
    sockets_.clear();
}

bool portIsFree(int32_t port)
{
    const int fd = boundSocket(port, false);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool portCountsAsFree(int32_t port)
{
    const std::unique_ptr<tunnel::ProbeSocket> ws = platform::makeProbeSocket();
    const bool free = ws->setLocalPort(port) && ws->bind();
    ws->close();
    return free;
}

int32_t firstFreePort(int32_t first, int32_t last)
{
    for (int32_t port = first; port <= last; ++port)
        if (portCountsAsFree(port))
            return port;
    return 0;
}

int32_t lastFreePort(int32_t first, int32_t last)
{
    for (int32_t port = last; port >= first; --port)
        if (portCountsAsFree(port))
            return port;
    return 0;
}
