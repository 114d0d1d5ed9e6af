#include "ListeningSockets.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The kernel's number for the listening state: a bit position in the diagnostic query, and 0A in
// the text tables.
constexpr uint32_t tcpListenState = 10;

bool takesLoopbackV4(uint32_t address)
{
    return address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY);
}

// `words`: the address as four 32-bit words in network order.
bool takesLoopbackV6(const uint32_t words[4], bool v6only)
{
    if (words[0] != 0 || words[1] != 0)
        return false;
    // The any address, ::, takes IPv4 connections only while the socket is dual-stack. ::1 falls
    // through to the last line and fails there, since IPv4 connections do not reach it.
    if (words[2] == 0 && words[3] == 0)
        return !v6only;
    return words[2] == htonl(0xffff) && takesLoopbackV4(words[3]);
}

// Closes the descriptor on every way out of the query; copying is barred, as two owners would
// close it twice.
class DiagSocket
{
public:
    DiagSocket()
        : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    {
    }
    ~DiagSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool isV6only(const nlmsghdr* header, const inet_diag_msg* message)
{
    // The attributes fill what the message length leaves after the fixed part; RTA_NEXT counts it
    // down and RTA_OK ends the loop.
    auto length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
    for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1)
            return *static_cast<const uint8_t*>(RTA_DATA(attribute)) != 0;
    }
    // Without the attribute the socket counts as dual-stack, so a listener is rather reported than
    // missed.
    return false;
}

// Asks the kernel for its listening TCP sockets of one family: unlike the text tables, this walks
// only the listeners, however many connections the machine holds.
bool diagListeners(int family, uint16_t port, std::vector<ListeningSocket>& found)
{
    DiagSocket diag;
    if (diag.fd() < 0)
        return false;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = static_cast<uint8_t>(family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    // One bit per state: 1 << 10 asks for listeners alone.
    query.request.idiag_states = 1u << tcpListenState;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd(), &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;

    alignas(nlmsghdr) char buffer[32 * 1024];
    // A dump may span several datagrams and ends with NLMSG_DONE; on an earlier failure, found may
    // already hold part of the answer.
    for (;;) {
        ssize_t received = ::recv(diag.fd(), buffer, sizeof buffer, 0);
        if (received <= 0)
            return false;
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, received);
             header = NLMSG_NEXT(header, received)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            if (header->nlmsg_type == NLMSG_ERROR)
                return false;
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // The query names no port, so the choice is made here.
            if (ntohs(message->id.idiag_sport) != port)
                continue;
            const bool reachable = family == AF_INET
                ? takesLoopbackV4(message->id.idiag_src[0])
                : takesLoopbackV6(message->id.idiag_src, isV6only(header, message));
            if (reachable)
                found.push_back({message->idiag_inode, message->idiag_uid});
        }
    }
}

// The text tables, for kernels that refuse the diagnostic socket. They do not tell a v6-only
// listener from a dual-stack one; both count.
bool tableListeners(const char* path, bool v6, uint16_t port, std::vector<ListeningSocket>& found)
{
    QFile table(QString::fromLatin1(path));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    table.readLine(); // the heading
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Fields 1, 7 and 9 hold the local address, the user id and the inode.
        if (fields.size() < 10 || fields[3] != "0A")
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        // The port is hexadecimal too: 8080 reads 1F90.
        if (local.size() != 2 || local[1].toUInt(nullptr, 16) != port)
            continue;
        // Each 32-bit word of the address is written as the hexadecimal of its in-memory value.
        uint32_t words[4] = {};
        const int count = v6 ? 4 : 1;
        if (local[0].size() != count * 8)
            continue;
        for (int i = 0; i < count; ++i)
            words[i] = local[0].mid(i * 8, 8).toUInt(nullptr, 16);
        if (v6 ? takesLoopbackV6(words, false) : takesLoopbackV4(words[0]))
            found.push_back({fields[9].toULongLong(), fields[7].toUInt()});
    }
    return true;
}

} // namespace

bool mayHaveListener(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With no socket to try, the answer stays open and the caller has to look further.
    if (fd < 0)
        return true;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // Any refusal counts, also one for a port this user may not bind, so true means only that a
    // listener is possible.
    const bool refused = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    return refused;
}

std::optional<std::vector<ListeningSocket>> loopbackListeners(uint16_t port)
{
    std::vector<ListeningSocket> found;
    if (diagListeners(AF_INET, port, found)) {
        diagListeners(AF_INET6, port, found); // refused without IPv6
        return found;
    }
    // Drops what a broken-off query already added, so that no socket is listed twice.
    found.clear();
    if (!tableListeners("/proc/net/tcp", false, port, found))
        return std::nullopt;
    tableListeners("/proc/net/tcp6", true, port, found); // absent without IPv6
    return found;
}

} // namespace platform
