/*
 * Serves TLS on a loopback port from one background thread and records what each connection did.
 * The constructor prepares the sockets and the certificate before it starts the thread; serve()
 * then accepts one client at a time, visit() runs it to its end, and the result is appended under
 * mutex_ for visits() to return. Every wait goes through waitFor(), which also watches the wake_
 * eventfd, so the destructor can interrupt an idle server as well as a running connection.
 */
#include "LocalTarget.h"

#include <QDeadlineTimer>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long one connection may take, so that a client that stalls cannot hold the server.
constexpr int connectionBoundMs = 5000;

// A self-signed certificate for "localhost" with a new P-256 key, in a server context.
SSL_CTX* serverContext()
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    bool made = context && key && certificate;
    if (made) {
        X509_set_version(certificate, X509_VERSION_3);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // The validity starts a minute in the past, so a certificate checked right after its
        // making is already valid; it ends 86400 seconds from now.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 60 * 60);
        X509_NAME* name = X509_get_subject_name(certificate);
        made = X509_set_pubkey(certificate, key) == 1
            && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                                          -1, -1, 0)
                == 1
            && X509_set_issuer_name(certificate, name) == 1 && X509_sign(certificate, key, EVP_sha256()) > 0
            && SSL_CTX_use_certificate(context, certificate) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
    }
    // No session tickets: a client that closes right after its Finished would answer them with a reset,
    // which could end the server's handshake before it has seen the close.
    if (made)
        made = SSL_CTX_set_num_tickets(context, 0) == 1;
    // The context holds its own references to the certificate and key, so these calls drop only
    // the local ones; null is accepted where a creation failed.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!made) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

} // namespace

LocalTarget::LocalTarget()
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    , wake_(::eventfd(0, EFD_CLOEXEC))
    , context_(serverContext())
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || wake_ < 0 || !context_ || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0
        || ::listen(fd_, SOMAXCONN) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    port_ = ntohs(address.sin_port);
    // Started last, since serve() uses the descriptors and the context without a lock. After a
    // failed setup there is no thread and port_ stays 0.
    thread_ = std::thread([this] { serve(); });
}

LocalTarget::~LocalTarget()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // Nothing reads the eventfd, so it stays readable after this write and every later
        // waitFor() returns false too. The join must come before the context and descriptors are
        // released.
        static_cast<void>(::write(wake_, &one, sizeof one));
        thread_.join();
    }
    SSL_CTX_free(context_);
    for (const int fd : {fd_, wake_})
        if (fd >= 0)
            ::close(fd);
}

QString LocalTarget::address(const QString& path) const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_) + path;
}

QList<LocalTarget::Visit> LocalTarget::visits(int count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex while it sleeps, so serve() can append. The list may hold fewer
    // than `count` visits after a timeout, or more if others have ended meanwhile.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return visits_.size() >= count; });
    return visits_;
}

bool LocalTarget::waitFor(int fd, short events, int timeoutMs) const
{
    pollfd wait[] = {{fd, events, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(wait, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // A stop wins over a ready `fd`. An error or hang-up on `fd` also counts as ready, and the
        // caller's next socket call then reports it.
        return ready > 0 && wait[1].revents == 0;
    }
}

void LocalTarget::serve()
{
    // A client gone before the server's last write must not end the test with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask applies to this thread alone, which is enough because SIGPIPE goes to the thread
    // that wrote.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        if (!waitFor(fd_, POLLIN, -1))
            return;
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        const Visit seen = visit(connection);
        ::close(connection);
        const std::lock_guard lock(mutex_);
        visits_.append(seen);
        changed_.notify_all();
    }
}

LocalTarget::Visit LocalTarget::visit(int fd) const
{
    Visit seen;
    SSL* ssl = SSL_new(context_);
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        return seen;
    }
    SSL_set_accept_state(ssl);
    // One deadline covers the handshake and all reads together: a handshake that takes 2000 ms
    // leaves 3000 ms for the rest. Once it has passed, the remaining time is 0 and poll returns at
    // once.
    const QDeadlineTimer deadline(connectionBoundMs);
    // Drives one step of the connection until it is done; false when it failed or ran out of time.
    const auto step = [&](auto operation) {
        for (;;) {
            const int result = operation();
            if (result > 0)
                return result;
            const int error = SSL_get_error(ssl, result);
            // A close_notify gives 0 and a failure or timeout gives -1; both end the read loop,
            // and only closeNotify tells them apart afterwards.
            if (error == SSL_ERROR_ZERO_RETURN) {
                seen.closeNotify = true;
                return 0;
            }
            if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                || !waitFor(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                            static_cast<int>(deadline.remainingTime())))
                return -1;
        }
    };
    seen.handshake = step([&] { return SSL_accept(ssl); }) > 0;
    if (seen.handshake) {
        if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
            seen.serverName = name;
        char buffer[4096];
        int read = 0;
        while ((read = step([&] { return SSL_read(ssl, buffer, sizeof buffer); })) > 0)
            seen.dataBytes += read;
        // Answers the client's close_notify with the server's own. It is skipped after a failure,
        // where OpenSSL does not allow a shutdown call.
        if (seen.closeNotify)
            SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    return seen;
}
