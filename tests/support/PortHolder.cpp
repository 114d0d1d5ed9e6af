#include "PortHolder.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int boundSocket(int32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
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
    const int fd = boundSocket(port);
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
    bool all = true;
    for (int32_t port = first; port <= last; ++port)
        all = hold(port) && all;
    return all;
}

void PortHolder::releaseAll()
{
    for (int fd : sockets_)
        ::close(fd);
    sockets_.clear();
}

bool portIsFree(int32_t port)
{
    const int fd = boundSocket(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
