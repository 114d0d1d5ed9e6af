#include "LocalTarget.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

LocalTarget::LocalTarget()
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Room in the queue for every check a test makes.
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, SOMAXCONN) == 0
        && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port_ = ntohs(address.sin_port);
}

LocalTarget::~LocalTarget()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString LocalTarget::address(const QString& path) const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_) + path;
}
