/*
 * Tries whether a TCP port can be bound on all IPv4 addresses, with a socket that never listens.
 * setLocalPort stores the number for the next bind; after a successful bind the port stays taken
 * until close or destruction.
 */
#include "platform/TunnelServices.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

class PosixProbeSocket final : public tunnel::ProbeSocket
{
public:
    ~PosixProbeSocket() override { close(); }

    bool setLocalPort(int32_t port) override
    {
        // Checked before narrowing: 65536 would otherwise become port 0, which lets the kernel
        // choose.
        if (port < 0 || port > 65535)
            return false;
        port_ = static_cast<uint16_t>(port);
        return true;
    }

    bool bind() override
    {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return false;
        // Without it a port would count as busy for a minute after each connection through a tunnel there.
        const int reuse = 1;
        if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port_);
        return ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    void close() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Makes a second close harmless, as the destructor calls this again and the number may by
        // then name another file.
        fd_ = -1;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace

std::unique_ptr<tunnel::ProbeSocket> makeProbeSocket()
{
    return std::make_unique<PosixProbeSocket>();
}

} // namespace platform
