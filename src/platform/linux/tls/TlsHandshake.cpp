#include "TlsHandshake.h"

#include "tunnel/TunnelMessages.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using FileStatus = struct stat;
using tunnel::ReachAnswer;
using tunnel::Refusal;

// After a TLS 1.3 handshake the server's verdict on the client certificate comes in a record of its own.
constexpr std::chrono::milliseconds verdictBound(250);

template <auto release> struct Freeing
{
    template <typename T> void operator()(T* object) const { release(object); }
};
using Ssl = std::unique_ptr<SSL, Freeing<SSL_free>>;
using Bio = std::unique_ptr<BIO, Freeing<BIO_free>>;
using BioMethod = std::unique_ptr<BIO_METHOD, Freeing<BIO_meth_free>>;
using Certificate = std::unique_ptr<X509, Freeing<X509_free>>;

int remainingMs(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The reason of the first error on this thread's OpenSSL queue, in one line; `otherwise` when there is none.
QString openSslReason(const QString& otherwise)
{
    const unsigned long error = ERR_peek_error();
    if (error == 0)
        return otherwise;
    if (const char* reason = ERR_reason_error_string(error))
        return QString::fromUtf8(reason);
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return QString::fromUtf8(text);
}

ReachAnswer refused(Refusal refusal, const QString& failure)
{
    return {false, failure, refusal, std::nullopt, {}};
}

// The numeric address when `host` is an IP literal (an IPv6 one may name its interface after '%').
std::optional<QByteArray> ipLiteral(const QByteArray& host)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, host.constData(), &v4) == 1)
        return host;
    const qsizetype zone = host.indexOf('%');
    const QByteArray address = zone < 0 ? host : host.left(zone);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.constData(), &v6) == 1)
        return address;
    return std::nullopt;
}

// The socket under the connection, as the handshake found it. OpenSSL reads and writes it through the
// methods below: writes never raise SIGPIPE, and the server's first bytes are looked at before OpenSSL
// takes them, so that an answer that is no TLS can be told apart.
struct Wire
{
    enum class Opening { Unseen, Tls, PlainHttp, Other };
    int fd = -1;
    Opening opening = Opening::Unseen;
    bool waitingForMore = false; // the first bytes so far could begin an HTTP answer
    bool peerDone = false; // the server shut its side
    bool closed = false; // the end of the stream or a reset came from the server
    int error = 0; // the socket's last error
};

enum class Step { Wait, Read, Stop };

// How the answer of a plain HTTP server begins: its status line, or, from a server that takes the
// hello for an old request without a version, the page of its error alone.
constexpr std::array<const char*, 3> httpOpenings{"http/", "<!doc", "<html"};
constexpr ssize_t httpOpeningSize = 5;

// 0 when `head` begins no HTTP answer, 1 when it may still, 2 when it does.
int httpOpening(const char* head, ssize_t size)
{
    int best = 0;
    for (const char* opening : httpOpenings) {
        bool same = true;
        for (ssize_t i = 0; i < size && same; ++i)
            same = std::tolower(static_cast<unsigned char>(head[i])) == opening[i];
        if (same)
            best = std::max(best, size == httpOpeningSize ? 2 : 1);
    }
    return best;
}

Step lookAtOpening(Wire& wire)
{
    char head[httpOpeningSize];
    const ssize_t n = ::recv(wire.fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Step::Wait;
    if (n <= 0)
        return Step::Read; // the read meets the end or the error itself
    const auto first = static_cast<unsigned char>(head[0]);
    // The first byte of a TLS record names its content type, 20 to 24; anything else is no TLS answer.
    if (first >= 0x14 && first <= 0x18) {
        wire.opening = Wire::Opening::Tls;
        return Step::Read;
    }
    const int http = httpOpening(head, n);
    if (http == 1 && !wire.peerDone) {
        if (!wire.waitingForMore) {
            // Readable again only once the rest is there or the server has shut its side.
            const int rest = httpOpeningSize;
            ::setsockopt(wire.fd, SOL_SOCKET, SO_RCVLOWAT, &rest, sizeof rest);
            wire.waitingForMore = true;
        }
        return Step::Wait;
    }
    wire.opening = http == 2 ? Wire::Opening::PlainHttp : Wire::Opening::Other;
    return Step::Stop;
}

Wire& wireOf(BIO* bio)
{
    return *static_cast<Wire*>(BIO_get_data(bio));
}

int wireRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    Wire& wire = wireOf(bio);
    if (size <= 0)
        return 0;
    if (wire.opening == Wire::Opening::Unseen) {
        switch (lookAtOpening(wire)) {
        case Step::Wait:
            BIO_set_retry_read(bio);
            return -1;
        case Step::Stop:
            return -1;
        case Step::Read:
            break;
        }
    }
    const ssize_t n = ::recv(wire.fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0) {
        wire.closed = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        BIO_set_retry_read(bio);
        return -1;
    }
    wire.error = errno;
    wire.closed = errno == ECONNRESET;
    return -1;
}

int wireWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    Wire& wire = wireOf(bio);
    if (size <= 0)
        return 0;
    const ssize_t n = ::send(wire.fd, data, static_cast<size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        BIO_set_retry_write(bio);
        return -1;
    }
    wire.error = errno;
    wire.closed = errno == EPIPE || errno == ECONNRESET;
    return -1;
}

long wireControl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// Made for each check, so that no object of this library outlives the check: the plug-in may be unloaded.
BioMethod wireMethod()
{
    BioMethod method(BIO_meth_new(BIO_TYPE_SOURCE_SINK, "check socket"));
    if (method
        && !(BIO_meth_set_read(method.get(), wireRead) && BIO_meth_set_write(method.get(), wireWrite)
             && BIO_meth_set_ctrl(method.get(), wireControl)))
        method.reset();
    return method;
}

// Waits until the socket is ready for `events`; false once `until` has passed.
bool waitFor(Wire& wire, short events, Clock::time_point until)
{
    for (;;) {
        pollfd wait{wire.fd, static_cast<short>(events | POLLRDHUP), 0};
        const int ready = ::poll(&wait, 1, remainingMs(until));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        if (wait.revents & (POLLRDHUP | POLLHUP | POLLERR))
            wire.peerDone = true;
        return true;
    }
}

// What went by in the handshake, from OpenSSL's message callback.
struct Seen
{
    bool certificateRequested = false;
    bool certificateSent = false; // a Certificate message with at least one certificate
    bool ticket = false; // a NewSessionTicket: the server accepted the client's Finished
    int alert = -1; // the fatal alert from the server
};

// The number of bytes of certificates in the body of a Certificate message.
size_t certificateListSize(const unsigned char* body, size_t size, bool tls13)
{
    size_t at = 0;
    if (tls13) { // a request context comes first
        if (size < 1)
            return 0;
        at = 1 + body[0];
    }
    if (size < at + 3)
        return 0;
    return (size_t{body[at]} << 16) | (size_t{body[at + 1]} << 8) | body[at + 2];
}

void observe(int written, int, int contentType, const void* buffer, size_t size, SSL* ssl, void* argument)
{
    Seen& seen = *static_cast<Seen*>(argument);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (contentType == SSL3_RT_ALERT) {
        // A warning, such as one for an unknown server name, ends nothing. TLS 1.3 sends every alert
        // that ends a connection as fatal, too.
        if (!written && size >= 2 && bytes[0] == SSL3_AL_FATAL && seen.alert < 0)
            seen.alert = bytes[1];
        return;
    }
    if (contentType != SSL3_RT_HANDSHAKE || size < 4)
        return;
    if (!written && bytes[0] == SSL3_MT_CERTIFICATE_REQUEST)
        seen.certificateRequested = true;
    else if (!written && bytes[0] == SSL3_MT_NEWSESSION_TICKET)
        seen.ticket = true;
    else if (written && bytes[0] == SSL3_MT_CERTIFICATE) // a client writes one for its own certificate alone
        seen.certificateSent = certificateListSize(bytes + 4, size - 4, SSL_version(ssl) == TLS1_3_VERSION) > 0;
}

// Alerts that refuse a certificate: sent by a server that got an empty one, or that did not like it.
bool refusesCertificate(int alert)
{
    switch (alert) {
    case SSL_AD_HANDSHAKE_FAILURE:
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
    case SSL_AD_DECRYPT_ERROR:
        return true;
    default:
        return false;
    }
}

QString problemOf(long result)
{
    switch (result) {
    case X509_V_OK:
        return {};
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QStringLiteral("self-signed");
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("expired");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("not yet valid");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("unknown issuer");
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QStringLiteral("name mismatch");
    default:
        return QString::fromUtf8(X509_verify_cert_error_string(result));
    }
}

// What `write` writes into a memory BIO.
template <typename Write> QByteArray written(const Write& write)
{
    const Bio memory(BIO_new(BIO_s_mem()));
    if (!memory || write(memory.get()) <= 0)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QString nameText(const X509_NAME* name)
{
    return QString::fromUtf8(
        written([name](BIO* out) { return X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253) >= 0 ? 1 : 0; }));
}

QDateTime utc(const ASN1_TIME* time)
{
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

std::optional<tunnel::ServerCertificate> serverCertificate(SSL* ssl)
{
    const Certificate leaf(SSL_get1_peer_certificate(ssl));
    if (!leaf)
        return std::nullopt;
    tunnel::ServerCertificate server;
    server.subject = nameText(X509_get_subject_name(leaf.get()));
    server.issuer = nameText(X509_get_issuer_name(leaf.get()));
    server.notBefore = utc(X509_get0_notBefore(leaf.get()));
    server.notAfter = utc(X509_get0_notAfter(leaf.get()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (X509_digest(leaf.get(), EVP_sha256(), digest, &digestSize) == 1)
        server.sha256 = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(digestSize)).toHex(':').toUpper());
    server.pem = written([&leaf](BIO* out) { return PEM_write_bio_X509(out, leaf.get()); });
    return server;
}

// Takes what is left unread, so that closing the socket ends the connection with a FIN rather than a reset.
void drain(int fd)
{
    char discard[4096];
    for (int round = 0; round < 16 && ::recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++round) { }
}

// One handshake over one socket.
class Handshake
{
public:
    Handshake(int fd, const QString& target, const std::optional<QString>& certificate,
              std::unique_ptr<PeerCertificates>* presented)
        : target_(target)
        , certificate_(certificate)
        , presented_(presented)
    {
        wire_.fd = fd;
    }

    ReachAnswer run(ssl_ctx_st* context, const QByteArray& host, Clock::time_point deadline,
                    std::chrono::milliseconds bound)
    {
        ERR_clear_error();
        ReachAnswer answer = exchange(context, host, deadline, bound);
        if (ssl_)
            answer.server = serverCertificate(ssl_.get());
        if (answer.server && presented_)
            *presented_ = std::make_unique<PeerCertificates>(ssl_.get());
        ERR_clear_error(); // nothing left on the queue of the caller's thread
        return answer;
    }

private:
    ReachAnswer exchange(ssl_ctx_st* context, const QByteArray& host, Clock::time_point deadline,
                         std::chrono::milliseconds bound)
    {
        method_ = wireMethod();
        ssl_.reset(SSL_new(context));
        if (!method_ || !ssl_)
            return failed();
        BIO* bio = BIO_new(method_.get());
        if (!bio)
            return failed();
        BIO_set_data(bio, &wire_);
        BIO_set_init(bio, 1);
        SSL_set_bio(ssl_.get(), bio, bio);
        SSL_set_msg_callback(ssl_.get(), observe);
        SSL_set_msg_callback_arg(ssl_.get(), &seen_);
        SSL_set_connect_state(ssl_.get());

        // The tunnel names the host to the server and sends no name for an address; the certificate must
        // be for either, as typed.
        X509_VERIFY_PARAM* verify = SSL_get0_param(ssl_.get());
        const bool named = [&] {
            if (const std::optional<QByteArray> address = ipLiteral(host))
                return X509_VERIFY_PARAM_set1_ip_asc(verify, address->constData()) == 1;
            return SSL_set_tlsext_host_name(ssl_.get(), host.constData()) == 1
                && X509_VERIFY_PARAM_set1_host(verify, host.constData(), static_cast<size_t>(host.size())) == 1;
        }();
        if (!named)
            return failed();

        for (;;) {
            ERR_clear_error();
            const int result = SSL_connect(ssl_.get());
            if (result == 1)
                break;
            const int error = SSL_get_error(ssl_.get(), result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return refusal();
            if (!waitFor(wire_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                return wire_.waitingForMore
                    ? refused(Refusal::NotTls, tunnelmessages::notTls(target_))
                    : refused(Refusal::Handshake, tunnelmessages::handshakeNotWithin(target_, bound.count()));
        }

        // A TLS 1.3 server judges the client's certificate, or its absence, only after the client's
        // Finished, and says so in its first record after it: an alert, or a session ticket.
        if (SSL_version(ssl_.get()) == TLS1_3_VERSION && seen_.certificateRequested) {
            if (std::optional<ReachAnswer> verdict = awaitVerdict(std::min(deadline, Clock::now() + verdictBound)))
                return *verdict;
        }
        ERR_clear_error();
        SSL_shutdown(ssl_.get()); // the close_notify goes; the server's is not waited for
        drain(wire_.fd);
        return {true, {}, Refusal::None, std::nullopt, {}};
    }

    // A refusal once the server's verdict came, nothing when it accepted or said nothing until `until`.
    std::optional<ReachAnswer> awaitVerdict(Clock::time_point until)
    {
        for (;;) {
            ERR_clear_error();
            char byte = 0;
            const int result = SSL_read(ssl_.get(), &byte, 1);
            if (result > 0 || seen_.ticket)
                return std::nullopt;
            const int error = SSL_get_error(ssl_.get(), result);
            if (error == SSL_ERROR_ZERO_RETURN)
                return std::nullopt;
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return refusal();
            if (!waitFor(wire_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until))
                return std::nullopt;
        }
    }

    ReachAnswer failed() const
    {
        return refused(Refusal::Handshake, tunnelmessages::handshakeFailed(target_, openSslReason(systemText(ENOMEM))));
    }

    // Why the server ended the handshake, from what it sent and what OpenSSL made of it.
    ReachAnswer refusal() const
    {
        if (wire_.opening == Wire::Opening::PlainHttp)
            return refused(Refusal::NotTls, tunnelmessages::plainHttpAnswer(target_));
        if (wire_.opening == Wire::Opening::Other)
            return refused(Refusal::NotTls, tunnelmessages::notTls(target_));

        const int alert = seen_.alert;
        if (alert == SSL_AD_CERTIFICATE_REQUIRED
            || (seen_.certificateRequested && !seen_.certificateSent
                && (alert == SSL_AD_HANDSHAKE_FAILURE || alert == SSL_AD_BAD_CERTIFICATE
                    || alert == SSL_AD_CERTIFICATE_UNKNOWN)))
            return refused(Refusal::CertificateRequired, tunnelmessages::certificateRequired(target_));
        if (seen_.certificateRequested && seen_.certificateSent && certificate_ && refusesCertificate(alert))
            return refused(Refusal::CertificateRejected,
                           tunnelmessages::certificateRejected(target_, *certificate_,
                                                               QString::fromUtf8(SSL_alert_desc_string_long(alert))));

        const unsigned long error = ERR_peek_error();
        const int reason = ERR_GET_LIB(error) == ERR_LIB_SSL ? ERR_GET_REASON(error) : 0;
        if (alert < 0) {
            if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG
                || reason == SSL_R_HTTP_REQUEST || reason == SSL_R_HTTPS_PROXY_REQUEST)
                return refused(Refusal::NotTls, tunnelmessages::notTls(target_));
            if (wire_.closed || reason == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                return refused(Refusal::Handshake, tunnelmessages::closedDuringHandshake(target_));
        }
        const QString otherwise = systemText(wire_.error != 0 ? wire_.error : EPROTO);
        return refused(Refusal::Handshake, tunnelmessages::handshakeFailed(target_, openSslReason(otherwise)));
    }

    QString target_;
    const std::optional<QString>& certificate_;
    std::unique_ptr<PeerCertificates>* presented_;
    Wire wire_;
    Seen seen_;
    BioMethod method_; // outlives the connection's BIO, which goes with the connection
    Ssl ssl_;
};

// What OpenSSL's default paths are read from now: the file's identity, so that a bundle written anew
// counts as changed; the folder's certificates are looked up one by one as they are needed.
// The hashed folder in force: SSL_CERT_DIR's first entry, or OpenSSL's default.
QByteArray trustFolder()
{
    const char* folders = std::getenv(X509_get_default_cert_dir_env());
    return QByteArray(folders ? folders : X509_get_default_cert_dir()).split(':').value(0);
}

// Whether `folder` holds certificates by the names of their subjects' hashes ("5ad8a5d6.0").
bool isHashedFolder(const QByteArray& folder)
{
    DIR* listing = ::opendir(folder.constData());
    if (!listing)
        return false;
    bool hashed = false;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        const size_t length = std::strlen(name);
        hashed = length >= 10 && name[8] == '.'
            && std::all_of(name, name + 8, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })
            && std::all_of(name + 9, name + length, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (hashed)
            break;
    }
    ::closedir(listing);
    return hashed;
}

QByteArray trustSource()
{
    const char* file = std::getenv(X509_get_default_cert_file_env());
    const char* folder = std::getenv(X509_get_default_cert_dir_env());
    QByteArray source = QByteArray(file ? file : X509_get_default_cert_file()) + '\0'
        + QByteArray(folder ? folder : X509_get_default_cert_dir()) + '\0';
    FileStatus status{};
    if (::stat(file ? file : X509_get_default_cert_file(), &status) == 0)
        source += QByteArray::number(static_cast<qulonglong>(status.st_dev)) + ':'
            + QByteArray::number(static_cast<qulonglong>(status.st_ino)) + ':'
            + QByteArray::number(static_cast<qlonglong>(status.st_size)) + ':'
            + QByteArray::number(static_cast<qlonglong>(status.st_mtim.tv_sec)) + '.'
            + QByteArray::number(static_cast<qlonglong>(status.st_mtim.tv_nsec));
    return source;
}

// Why the PEM file cannot give the client certificate and key, or nothing when it can.
std::optional<QString> loadCertificate(SSL_CTX* context, const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    // OpenSSL would wait for a writer on a pipe, and read a device without end.
    FileStatus status{};
    if (::stat(file.constData(), &status) != 0)
        return systemText(errno);
    if (!S_ISREG(status.st_mode))
        return tunnelmessages::notARegularFile();
    // The check runs where nobody may be at a terminal: an encrypted key fails instead of prompting.
    bool passphraseAsked = false;
    SSL_CTX_set_default_passwd_cb(context, [](char*, int, int, void* asked) {
        *static_cast<bool*>(asked) = true;
        return 0;
    });
    SSL_CTX_set_default_passwd_cb_userdata(context, &passphraseAsked);
    ERR_clear_error();
    std::optional<QString> problem;
    if (SSL_CTX_use_certificate_chain_file(context, file.constData()) != 1) {
        problem = ERR_GET_REASON(ERR_peek_error()) == PEM_R_NO_START_LINE ? tunnelmessages::holdsNoCertificate()
                                                                          : openSslReason(systemText(EINVAL));
    } else if (SSL_CTX_use_PrivateKey_file(context, file.constData(), SSL_FILETYPE_PEM) != 1) {
        const unsigned long error = ERR_peek_error();
        if (passphraseAsked)
            problem = tunnelmessages::privateKeyEncrypted();
        else if (ERR_GET_LIB(error) == ERR_LIB_OSSL_DECODER && ERR_GET_REASON(error) == ERR_R_UNSUPPORTED)
            problem = tunnelmessages::holdsNoPrivateKey(); // no PEM block the decoders take for a key
        else
            problem = openSslReason(systemText(EINVAL));
    }
    SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
    ERR_clear_error();
    return problem;
}

} // namespace

TrustStore::~TrustStore()
{
    X509_STORE_free(folder_);
    X509_STORE_free(whole_);
}

void TrustStore::follow()
{
    const QByteArray source = trustSource();
    if (folder_ && source == source_)
        return;
    X509_STORE_free(folder_);
    X509_STORE_free(whole_);
    folder_ = nullptr;
    whole_ = nullptr;
    source_ = source;
    folderFirst_ = !std::getenv(X509_get_default_cert_file_env()) && isHashedFolder(trustFolder());
    // Without the default store lookup, which lists the whole certificate folder at every verification.
    X509_STORE* store = X509_STORE_new();
    X509_LOOKUP* folder = store ? X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()) : nullptr;
    if (folder)
        X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
    else
        X509_STORE_free(std::exchange(store, nullptr));
    ERR_clear_error(); // a folder that is not there is no error
    folder_ = store;
}

std::shared_ptr<x509_store_st> TrustStore::first()
{
    {
        const std::lock_guard lock(mutex_);
        follow();
        if (folderFirst_)
            return folder_ && X509_STORE_up_ref(folder_) == 1 ? std::shared_ptr<x509_store_st>(folder_, X509_STORE_free)
                                                              : nullptr;
    }
    return whole();
}

std::shared_ptr<x509_store_st> TrustStore::whole()
{
    const std::lock_guard lock(mutex_);
    follow();
    if (!whole_) {
        X509_STORE* store = X509_STORE_new();
        X509_LOOKUP* file = store ? X509_STORE_add_lookup(store, X509_LOOKUP_file()) : nullptr;
        X509_LOOKUP* folder = store ? X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()) : nullptr;
        if (!file || !folder) {
            X509_STORE_free(std::exchange(store, nullptr));
        } else {
            X509_LOOKUP_load_file(file, nullptr, X509_FILETYPE_DEFAULT);
            X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
        }
        ERR_clear_error(); // files that are not there are no error
        whole_ = store;
    }
    return whole_ && X509_STORE_up_ref(whole_) == 1 ? std::shared_ptr<x509_store_st>(whole_, X509_STORE_free) : nullptr;
}

bool TrustStore::firstIsWhole()
{
    const std::lock_guard lock(mutex_);
    follow();
    return !folderFirst_;
}

bool TrustStore::isCurrent()
{
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return false; // being read right now
    follow();
    return folderFirst_ || whole_;
}

PeerCertificates::PeerCertificates(ssl_st* ssl)
    : leaf_(SSL_get1_peer_certificate(ssl))
    , chain_(X509_chain_up_ref(SSL_get_peer_cert_chain(ssl)))
    , securityLevel_(SSL_get_security_level(ssl))
{
}

PeerCertificates::~PeerCertificates()
{
    sk_X509_pop_free(chain_, X509_free);
    X509_free(leaf_);
}

long PeerCertificates::verify(x509_store_st* store, const QString& host, tunnel::CertificateVerdict* verdict) const
{
    using StoreContext = std::unique_ptr<X509_STORE_CTX, Freeing<X509_STORE_CTX_free>>;
    using Store = std::unique_ptr<X509_STORE, Freeing<X509_STORE_free>>;
    if (!leaf_) {
        *verdict = {false, problemOf(X509_V_ERR_UNSPECIFIED)};
        return X509_V_ERR_UNSPECIFIED;
    }
    const Store empty(store ? nullptr : X509_STORE_new());
    const StoreContext context(X509_STORE_CTX_new());
    // As the handshake verifies a server: the server purpose and trust, the security level it ran at, and the
    // host name or address as typed.
    const QByteArray name = host.toLocal8Bit();
    bool ready = context && (store || empty)
        && X509_STORE_CTX_init(context.get(), store ? store : empty.get(), leaf_, chain_) == 1
        && X509_STORE_CTX_set_default(context.get(), "ssl_server") == 1;
    if (ready) {
        X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
        X509_VERIFY_PARAM_set_auth_level(parameters, securityLevel_);
        if (const std::optional<QByteArray> address = ipLiteral(name))
            ready = X509_VERIFY_PARAM_set1_ip_asc(parameters, address->constData()) == 1;
        else
            ready = X509_VERIFY_PARAM_set1_host(parameters, name.constData(), static_cast<size_t>(name.size())) == 1;
    }
    long error = X509_V_ERR_OUT_OF_MEM;
    if (ready) {
        error = X509_V_OK;
        if (X509_verify_cert(context.get()) != 1) {
            error = X509_STORE_CTX_get_error(context.get());
            if (error == X509_V_OK)
                error = X509_V_ERR_UNSPECIFIED; // a failure that set no verification error
        }
    }
    *verdict = {error == X509_V_OK, problemOf(error)};
    ERR_clear_error();
    return error;
}

tunnel::CertificateVerdict PeerCertificates::verify(TrustStore& trust, const std::shared_ptr<x509_store_st>& first,
                                                    const QString& host) const
{
    tunnel::CertificateVerdict verdict;
    const long error = verify(first.get(), host, &verdict);
    // An issuer the folder does not hold may be in the bundle alone. A certificate that is its own
    // issuer is looked up by the same name in both, so the folder's answer stands for it.
    const bool issuerMissing = error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
        || error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT || error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
        || error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    if (issuerMissing && !trust.firstIsWhole())
        verify(trust.whole().get(), host, &verdict);
    return verdict;
}

TlsClient::TlsClient(const std::optional<QString>& certificate)
    : certificate_(certificate)
{
    ERR_clear_error();
    context_ = SSL_CTX_new(TLS_client_method());
    if (!context_) {
        contextProblem_ = openSslReason(systemText(ENOMEM));
        ERR_clear_error();
        return;
    }
    // Verified for the answer only, once the handshake is over (see PeerCertificates): the tunnel goes
    // ahead whatever the outcome, as stunnel does.
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    if (certificate) {
        if (const std::optional<QString> problem = loadCertificate(context_, *certificate))
            unusable_ = refused(Refusal::Handshake, tunnelmessages::clientCertificateUnusable(*certificate, *problem));
    }
}

TlsClient::~TlsClient()
{
    SSL_CTX_free(context_);
}

tunnel::ReachAnswer TlsClient::handshake(int fd, const QString& host, const QString& target,
                                         std::chrono::steady_clock::time_point deadline,
                                         std::chrono::milliseconds bound,
                                         std::unique_ptr<PeerCertificates>* presented) const
{
    if (unusable_)
        return *unusable_;
    if (!context_)
        return refused(Refusal::Handshake, tunnelmessages::handshakeFailed(target, contextProblem_));
    Handshake handshake(fd, target, certificate_, presented);
    return handshake.run(context_, host.toLocal8Bit(), deadline, bound);
}

} // namespace platform
