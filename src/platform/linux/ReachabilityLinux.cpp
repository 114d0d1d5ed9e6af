#include "../Reachability.h"

#include <QByteArray>
#include <QStringList>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Address
{
    sockaddr_storage storage{};
    socklen_t size = 0;
};

// What the resolver answered, shared with a resolution that may outlive the check that asked for it.
struct Resolution
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int status = 0;
    int systemError = 0;
    std::vector<Address> addresses;
};

// The resolver can take far longer than the bound (a name server that never answers), and cannot be
// interrupted: it runs on a thread of its own that the check may leave behind and that ends by itself.
std::shared_ptr<Resolution> startResolving(const QByteArray& host, const QByteArray& service)
{
    auto resolution = std::make_shared<Resolution>();
    std::thread([resolution, host, service] {
        // As the tunnel asks for its connect target: any family, TCP.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* list = nullptr;
        const int status = ::getaddrinfo(host.constData(), service.constData(), &hints, &list);
        const int systemError = errno;
        std::vector<Address> addresses;
        for (const addrinfo* entry = status == 0 ? list : nullptr; entry; entry = entry->ai_next) {
            if (entry->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            Address address;
            std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
            address.size = entry->ai_addrlen;
            addresses.push_back(address);
        }
        if (list)
            ::freeaddrinfo(list);
        const std::lock_guard lock(resolution->mutex);
        resolution->status = status;
        resolution->systemError = systemError;
        resolution->addresses = std::move(addresses);
        resolution->done = true;
        resolution->finished.notify_all();
    }).detach();
    return resolution;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class PosixReachability final : public Reachability
{
public:
    explicit PosixReachability(std::chrono::milliseconds bound)
        : bound_(bound)
    {
    }

    ReachAnswer check(const QString& host, int32_t port) override
    {
        const Clock::time_point deadline = Clock::now() + bound_;
        const QString target = host + QLatin1Char(':') + QString::number(port);
        if (port < 1 || port > 65535)
            return {false, QStringLiteral("could not connect to %1: there is no such TCP port").arg(target)};
        const QString name = host.isEmpty() ? QStringLiteral("an empty host name") : host;

        std::shared_ptr<Resolution> resolution;
        try {
            resolution = startResolving(host.toLocal8Bit(), QByteArray::number(port));
        } catch (const std::system_error& error) {
            return {false, QStringLiteral("could not resolve %1: %2").arg(name, QString::fromLocal8Bit(error.what()))};
        }
        std::unique_lock lock(resolution->mutex);
        if (!resolution->finished.wait_until(lock, deadline, [&resolution] { return resolution->done; }))
            return {false, QStringLiteral("could not resolve %1 within %2").arg(name, boundText())};
        if (resolution->status != 0) {
            const QString cause = resolution->status == EAI_SYSTEM
                ? systemText(resolution->systemError)
                : QString::fromLocal8Bit(::gai_strerror(resolution->status));
            return {false, QStringLiteral("could not resolve %1: %2").arg(name, cause)};
        }
        const std::vector<Address> addresses = resolution->addresses;
        lock.unlock();
        return connectToAny(addresses, target, deadline);
    }

private:
    QString boundText() const
    {
        const double seconds = static_cast<double>(bound_.count()) / 1000.0;
        return QStringLiteral("%1 %2").arg(seconds).arg(seconds == 1.0 ? QStringLiteral("second")
                                                                       : QStringLiteral("seconds"));
    }

    // Every address is tried at once, so that one that never answers cannot use up the bound of the others;
    // the first connection made answers, and every socket is closed before anything is sent.
    ReachAnswer connectToAny(const std::vector<Address>& addresses, const QString& target,
                             Clock::time_point deadline) const
    {
        std::vector<int> errors(addresses.size(), 0);
        std::vector<pollfd> pending;
        std::vector<size_t> pendingIndex;
        bool connected = false;
        for (size_t i = 0; i < addresses.size() && !connected; ++i) {
            const int family = addresses[i].storage.ss_family;
            const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
            if (fd < 0) {
                errors[i] = errno;
                continue;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&addresses[i].storage), addresses[i].size) == 0) {
                connected = true;
                ::close(fd);
            } else if (errno == EINPROGRESS) {
                pending.push_back({fd, POLLOUT, 0});
                pendingIndex.push_back(i);
            } else {
                errors[i] = errno;
                ::close(fd);
            }
        }

        size_t open = pending.size();
        while (!connected && open > 0) {
            const int ready = ::poll(pending.data(), pending.size(), remainingMs(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break; // the bound has passed
            for (size_t p = 0; p < pending.size(); ++p) {
                if (pending[p].fd < 0 || pending[p].revents == 0)
                    continue;
                int error = 0;
                socklen_t size = sizeof error;
                if (::getsockopt(pending[p].fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
                if (error == 0)
                    connected = true;
                else
                    errors[pendingIndex[p]] = error;
                ::close(pending[p].fd);
                pending[p].fd = -1; // poll skips it from now on
                --open;
            }
        }
        for (const pollfd& left : pending) {
            if (left.fd >= 0)
                ::close(left.fd);
        }

        if (connected)
            return {true, {}};
        if (open > 0)
            return {false, QStringLiteral("no answer from %1 within %2").arg(target, boundText())};
        // In the resolver's order, each cause once: the address the tunnel tries first leads.
        QStringList causes;
        for (const int error : errors) {
            const QString cause = systemText(error);
            if (!causes.contains(cause))
                causes << cause;
        }
        if (causes.isEmpty())
            causes << QStringLiteral("the name has no address");
        return {false, QStringLiteral("could not connect to %1: %2").arg(target, causes.join(QStringLiteral("; ")))};
    }

    std::chrono::milliseconds bound_;
};

} // namespace

std::unique_ptr<Reachability> makeReachability(std::chrono::milliseconds bound)
{
    return std::make_unique<PosixReachability>(bound);
}

} // namespace platform
