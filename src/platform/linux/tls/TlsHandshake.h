#pragma once

#include "tunnel/Reachability.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

struct ssl_ctx_st;
struct ssl_st;
struct x509_st;
struct x509_store_st;
struct stack_st_X509;

namespace platform {

// The system's trust store, as OpenSSL's default paths name it (SSL_CERT_FILE and SSL_CERT_DIR honoured):
// the bundle file and the hashed folder. Reading the bundle takes some 30 ms and contends with a handshake
// running meanwhile, so a verification first asks the hashed folder alone, which reads only the
// certificates it is asked for, as long as the system's own bundle is in force (no SSL_CERT_FILE) and the
// folder is hashed: the system's tools write both from the same certificates. Only a chain the folder
// cannot complete is asked of the whole store. Kept from one check to the next, read again once the
// variables or the bundle file change. Any thread may use it.
class TrustStore
{
public:
    TrustStore() = default;
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;
    ~TrustStore();

    // The store to verify with first: the hashed folder alone, or else the whole store. Null when none
    // could be made.
    std::shared_ptr<x509_store_st> first();
    // The whole store, bundle file and folder; null when none could be made.
    std::shared_ptr<x509_store_st> whole();
    // Whether first() is the whole store.
    bool firstIsWhole();
    // Whether first() would return at once, without reading the bundle; false while another thread reads it.
    bool isCurrent();

private:
    // Brings the stores in line with the paths in force now; under the lock.
    void follow();

    std::mutex mutex_;
    QByteArray source_; // what the stores were made from, to see when that changes
    bool folderFirst_ = false;
    x509_store_st* folder_ = nullptr; // the hashed folder alone
    x509_store_st* whole_ = nullptr; // read on demand
};

// The certificates a server presented in a handshake, kept for their verification after it.
class PeerCertificates
{
public:
    PeerCertificates() = default;
    // Takes those of the handshake on `ssl`, and the security level it ran at.
    explicit PeerCertificates(ssl_st* ssl);
    PeerCertificates(const PeerCertificates&) = delete;
    PeerCertificates& operator=(const PeerCertificates&) = delete;
    ~PeerCertificates();

    // Whether they verify for `host` (as typed: a name or an IP literal) against the trust store, as the
    // handshake itself would have verified them: against `first`, its first store, and against the whole
    // one when an issuer the folder may lack is missing.
    tunnel::CertificateVerdict verify(TrustStore& trust, const std::shared_ptr<x509_store_st>& first,
                                      const QString& host) const;

private:
    // Against one store, which may be null (an empty store): OpenSSL's verification result (0 when
    // verified), and the verdict in the user's words.
    long verify(x509_store_st* store, const QString& host, tunnel::CertificateVerdict* verdict) const;

    x509_st* leaf_ = nullptr;
    stack_st_X509* chain_ = nullptr;
    int securityLevel_ = 0;
};

// The TLS client of one check, set up as the tunnel's: the system's default protocol versions and security
// level, and the client certificate and key of a PEM file when one is given. Made before any connection,
// so that a certificate that cannot be used is told without a word to the server.
class TlsClient
{
public:
    explicit TlsClient(const std::optional<QString>& certificate);
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;
    ~TlsClient();

    // The check's answer when the client certificate cannot be used; empty otherwise.
    const std::optional<tunnel::ReachAnswer>& unusable() const { return unusable_; }

    // Completes a handshake with `host` (as typed: its server name indication and the name the server's
    // certificate is checked against) over `fd`, a connected non-blocking TCP socket that stays the
    // caller's to close. `target` names it in the texts, `bound` is the check's bound ending at `deadline`.
    // The answer's server certificate is not verified: its certificates go to `presented` for that.
    tunnel::ReachAnswer handshake(int fd, const QString& host, const QString& target,
                                  std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds bound,
                                  std::unique_ptr<PeerCertificates>* presented) const;

private:
    ssl_ctx_st* context_ = nullptr;
    QString contextProblem_; // why there is no context
    std::optional<QString> certificate_;
    std::optional<tunnel::ReachAnswer> unusable_;
};

} // namespace platform
