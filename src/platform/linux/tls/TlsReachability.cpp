#include "TlsHandshake.h"
#include "TlsModule.h"
#include "tunnel/TunnelMessages.h"

#include <QByteArray>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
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

// What the resolver made of a name: its addresses, or why there are none.
struct Resolved
{
    bool timedOut = false;
    QString failure; // empty when resolved
    std::vector<Address> addresses;
};

// One request to the resolver, alive for as long as the resolver may write into it.
struct ResolverRequest
{
    QByteArray host;
    QByteArray service;
    addrinfo hints{};
    gaicb control{};
};

std::vector<Address> addressesOf(const addrinfo* list)
{
    std::vector<Address> addresses;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.size = entry->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The resolver can take far longer than the bound (a name server that never answers). It runs on the C
// library's own threads, so that no code of this library runs there once the check has given up: the
// plug-in may be unloaded meanwhile. A request that cannot be withdrawn any more is left to the resolver.
Resolved resolve(const QByteArray& host, const QByteArray& service, Clock::time_point deadline)
{
    auto request = std::make_unique<ResolverRequest>();
    request->host = host;
    request->service = service;
    // As the tunnel asks for its connect target: any family, TCP.
    request->hints.ai_family = AF_UNSPEC;
    request->hints.ai_socktype = SOCK_STREAM;
    request->hints.ai_protocol = IPPROTO_TCP;
    request->control.ar_name = request->host.constData();
    request->control.ar_service = request->service.constData();
    request->control.ar_request = &request->hints;
    gaicb* requests[] = {&request->control};
    const int started = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr);
    if (started != 0)
        return {false, QString::fromLocal8Bit(::gai_strerror(started)), {}};

    int status = ::gai_error(&request->control);
    while (status == EAI_INPROGRESS) {
        const int left = remainingMs(deadline);
        if (left == 0)
            break;
        const timespec timeout{left / 1000, (left % 1000) * 1000000L};
        ::gai_suspend(requests, 1, &timeout); // back on the answer, the time-out or a signal
        status = ::gai_error(&request->control);
    }
    if (status == EAI_INPROGRESS) {
        const int withdrawn = ::gai_cancel(&request->control);
        if (withdrawn != EAI_ALLDONE) {
            if (withdrawn != EAI_CANCELED)
                static_cast<void>(request.release()); // still the resolver's
            return {true, {}, {}};
        }
        status = ::gai_error(&request->control); // answered in the meantime
    }
    if (status != 0)
        return {false, QString::fromLocal8Bit(::gai_strerror(status)), {}};
    Resolved resolved;
    resolved.addresses = addressesOf(request->control.ar_result);
    ::freeaddrinfo(request->control.ar_result);
    return resolved;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

tunnel::ReachAnswer unreachable(const QString& failure)
{
    return {false, failure, tunnel::Refusal::Unreachable, std::nullopt, {}};
}

// A TCP connection to one of the addresses, or why there is none.
struct Connection
{
    int fd = -1;
    tunnel::ReachAnswer failure;
};

class PosixReachability final : public tunnel::Reachability
{
public:
    explicit PosixReachability(std::chrono::milliseconds bound)
        : bound_(bound)
    {
    }

    tunnel::ReachAnswer check(const QString& host, int32_t port, const std::optional<QString>& certificate) override
    {
        tunnel::ReachAnswer answer = checkVerifyingMeanwhile(host, port, certificate);
        tunnel::settle(answer);
        return answer;
    }

    tunnel::ReachAnswer checkVerifyingMeanwhile(const QString& host, int32_t port,
                                                const std::optional<QString>& certificate) override
    {
        const Clock::time_point deadline = Clock::now() + bound_;
        const QString target = host + QLatin1Char(':') + QString::number(port);
        if (port < 1 || port > 65535)
            return unreachable(tunnelmessages::noSuchTcpPort(target));
        // Before any connection: a client certificate that cannot be used is the user's to mend, whatever the server.
        const TlsClient tls(certificate);
        if (tls.unusable())
            return *tls.unusable();
        // When the bundle must be read first (longer than the handshake with a near server), it is read
        // meanwhile, on a thread of its own.
        std::shared_future<std::shared_ptr<x509_store_st>> store = trustStore();

        const Resolved resolved = resolve(host.toLocal8Bit(), QByteArray::number(port), deadline);
        if (resolved.timedOut)
            return unreachable(tunnelmessages::unresolvedWithin(host, bound_.count()));
        if (!resolved.failure.isEmpty())
            return unreachable(tunnelmessages::unresolved(host, resolved.failure));
        const Connection connection = connectToAny(resolved.addresses, target, deadline);
        if (connection.fd < 0)
            return connection.failure;
        std::unique_ptr<PeerCertificates> taken;
        tunnel::ReachAnswer answer = tls.handshake(connection.fd, host, target, deadline, bound_, &taken);
        ::close(connection.fd);
        if (answer.server && taken) {
            const std::shared_ptr<const PeerCertificates> presented = std::move(taken);
            answer.verification
                = [trust = trust_, store, presented, host] { return presented->verify(*trust, store.get(), host); };
        }
        return answer;
    }

    // The trust store's first store, and the TLS library's own set-up, which its first context does: some
    // milliseconds.
    void prepare() override
    {
        trust_->first();
        const TlsClient warm(std::nullopt);
    }

private:
    // Every address is tried at once, so that one that never answers cannot use up the bound of the others;
    // the first connection made is kept for the handshake, every other socket is closed before anything is sent.
    Connection connectToAny(const std::vector<Address>& addresses, const QString& target,
                            Clock::time_point deadline) const
    {
        std::vector<int> errors(addresses.size(), 0);
        std::vector<pollfd> pending;
        std::vector<size_t> pendingIndex;
        int kept = -1;
        for (size_t i = 0; i < addresses.size() && kept < 0; ++i) {
            const int family = addresses[i].storage.ss_family;
            const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
            if (fd < 0) {
                errors[i] = errno;
                continue;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&addresses[i].storage), addresses[i].size) == 0) {
                kept = fd;
            } else if (errno == EINPROGRESS) {
                pending.push_back({fd, POLLOUT, 0});
                pendingIndex.push_back(i);
            } else {
                errors[i] = errno;
                ::close(fd);
            }
        }

        size_t open = pending.size();
        while (kept < 0 && open > 0) {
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
                if (error == 0 && kept < 0) {
                    kept = pending[p].fd;
                } else {
                    if (error != 0)
                        errors[pendingIndex[p]] = error;
                    ::close(pending[p].fd);
                }
                pending[p].fd = -1; // poll skips it from now on
                --open;
            }
        }
        for (const pollfd& left : pending) {
            if (left.fd >= 0)
                ::close(left.fd);
        }

        if (kept >= 0)
            return {kept, {}};
        if (open > 0)
            return {-1, unreachable(tunnelmessages::noAnswerWithin(target, bound_.count()))};
        // In the resolver's order, each cause once: the address the tunnel tries first leads.
        QStringList causes;
        for (const int error : errors) {
            const QString cause = systemText(error);
            if (!causes.contains(cause))
                causes << cause;
        }
        return {-1, unreachable(tunnelmessages::notConnected(target, causes))};
    }

    // The trust store, at once when it is read already.
    std::shared_future<std::shared_ptr<x509_store_st>> trustStore()
    {
        if (trust_->isCurrent()) {
            std::promise<std::shared_ptr<x509_store_st>> ready;
            ready.set_value(trust_->first());
            return ready.get_future().share();
        }
        return std::async(std::launch::async, [trust = trust_] { return trust->first(); }).share();
    }

    std::chrono::milliseconds bound_;
    // Shared with a read that may outlast a check.
    std::shared_ptr<TrustStore> trust_ = std::make_shared<TrustStore>();
};

} // namespace

} // namespace platform

tunnel::Reachability* dravelMakeTlsReachability(long long boundMs)
{
    return new platform::PosixReachability(std::chrono::milliseconds(boundMs));
}
