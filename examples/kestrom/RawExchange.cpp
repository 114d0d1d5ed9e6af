/*
 * Performs one blocking TCP exchange on a non-blocking socket: connect, send the whole request,
 * then collect the answer. Whenever a step can't go on, waitFor polls for readiness against a
 * deadline shared by all steps. Failures come back as a RawAnswer with ok false, while an answer
 * that was merely stopped early keeps ok true and carries a note in error.
 */
#include "RawExchange.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Tested before each read, not after it: with 1048575 bytes held, one more full buffer of 4096
// still gets appended.
constexpr qsizetype answerLimit = 1024 * 1024;

// Reads errno, so it has to be called before anything else can overwrite the failing call's value.
QString systemError(const char* step)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out or poll failed.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Worked out anew on each pass, so a poll interrupted by a signal doesn't extend the wait.
        // The cast drops fractions: less than one millisecond left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        // Also true when poll reports an error or a hang-up; the caller's next socket call then
        // brings out the cause.
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Owns the descriptor and closes it on every return path of exchange. Copying is off because two
// owners would close the same descriptor twice.
class Socket
{
public:
    Socket()
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
    }
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

RawAnswer exchange(const QString& ipv4Address, uint16_t port, const QByteArray& request,
                   std::chrono::milliseconds limit)
{
    // With a limit of 5 seconds, a connect that waits 2 leaves 3 for the waits in sending and
    // receiving.
    const auto deadline = Clock::now() + limit;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, ipv4Address.toLatin1().constData(), &address.sin_addr) != 1)
        return {false, {}, QStringLiteral("%1 is not a numeric IPv4 address").arg(ipv4Address)};

    Socket socket;
    if (socket.fd() < 0)
        return {false, {}, systemError("socket")};
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return {false, {}, systemError("connect")};
        if (!waitFor(socket.fd(), POLLOUT, deadline))
            return {false, {}, QStringLiteral("connect: no answer in time")};
        // Writability only says that the connection attempt has ended. SO_ERROR tells whether it
        // succeeded, and its code goes into errno because systemError reads it there.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            errno = error;
            return {false, {}, systemError("connect")};
        }
    }

    for (qsizetype sent = 0; sent < request.size();) {
        // send may accept only part of the data, so the loop continues from the offset reached.
        // MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t n
            = ::send(socket.fd(), request.constData() + sent, static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (errno != EAGAIN && errno != EINTR)
            return {false, {}, systemError("send")};
        if (!waitFor(socket.fd(), POLLOUT, deadline))
            return {false, {}, QStringLiteral("send: timed out")};
    }

    RawAnswer answer{true, {}, {}};
    char buffer[4096];
    while (answer.bytes.size() < answerLimit) {
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        // Zero means the server closed its side: the one ending that leaves error empty.
        if (n == 0)
            return answer;
        if (n > 0) {
            answer.bytes.append(buffer, n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return {false, answer.bytes, systemError("recv")};
        if (!waitFor(socket.fd(), POLLIN, deadline)) {
            answer.error = QStringLiteral("the server kept the connection open; stopped waiting");
            return answer;
        }
    }
    answer.error = QStringLiteral("the answer was cut off after %1 bytes").arg(answerLimit);
    return answer;
}
