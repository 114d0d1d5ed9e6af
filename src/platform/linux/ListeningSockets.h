#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

struct ListeningSocket
{
    uint64_t inode = 0;
    uint32_t uid = 0;
};

// False when nothing listens on `port`, on any address: a bind with address reuse, which such a
// listener refuses while it never hinders a tunnel's own bind. A few microseconds, where reading
// the socket tables takes tens of them.
bool mayHaveListener(uint16_t port);

// The listening TCP sockets that take connections made to 127.0.0.1:`port`: those bound to the
// loopback or the any address, IPv4, IPv4-mapped or dual-stack IPv6. Nothing when the kernel's
// socket tables cannot be read.
std::optional<std::vector<ListeningSocket>> loopbackListeners(uint16_t port);

} // namespace platform
