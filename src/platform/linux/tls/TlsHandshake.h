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

// The system's trust store, as OpenSSL's default paths name it (SSL_CERT_FILE and SSL_CERT_DIR honoured).
// Kept from one check to the next: reading the system's bundle takes some 30 ms, ten times a handshake
// with a local server. Read again once the variables or the bundle file change. Any thread may use it.
class TrustStore
{
public:
    TrustStore() = default;
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;
    ~TrustStore();

    // The store in force now, with a reference for the caller to free; null when none could be made.
    x509_store_st* acquire();
    // The same, freed with its last copy.
    std::shared_ptr<x509_store_st> shared();
    // Whether acquire() would return at once, without reading the store.
    bool isCurrent();

private:
    std::mutex mutex_;
    QByteArray source_; // what the store was read from, to see when that changes
    x509_store_st* store_ = nullptr;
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

    // Whether they verify for `host` (as typed: a name or an IP literal) against `store`, as the handshake
    // itself would have verified them with that store; `store` may be null, an empty store.
    tunnel::CertificateVerdict verify(x509_store_st* store, const QString& host) const;

private:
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
