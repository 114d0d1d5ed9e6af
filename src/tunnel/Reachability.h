#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tunnel {

// What the server showed of itself in the TLS handshake.
struct ServerCertificate
{
    QString subject; // one line, as OpenSSL's RFC 2253 form writes it
    QString issuer;
    QDateTime notBefore; // UTC
    QDateTime notAfter; // UTC
    QString sha256; // fingerprint of the DER form: upper-case hex pairs joined by ':'
    bool verified = false; // chains to the system's trust store, matches the host name or IP, valid now
    QString problem; // when not verified, why: "self-signed", "expired", "unknown issuer", "name mismatch", ...
    QByteArray pem; // the certificate itself, for a tunnel pinned to it; not kept in the record

    friend bool operator==(const ServerCertificate&, const ServerCertificate&) = default;
};

// Why a target was refused.
enum class Refusal {
    None,
    Unreachable, // no name resolution or no TCP connection within the bound
    NotTls, // the server does not speak TLS (a plain HTTP server among them)
    CertificateRequired, // the server wants a client certificate and none was given
    CertificateRejected, // the server refused the client certificate that was given
    Handshake, // the handshake failed for another reason
};

// Whether a server's certificate verifies, and if not, why (as ServerCertificate words it).
struct CertificateVerdict
{
    bool verified = false;
    QString problem;
};

struct ReachAnswer
{
    bool reachable = false;
    QString failure; // what stood in the way, naming the cause in the user's words; empty when reachable
    Refusal refusal = Refusal::None;
    std::optional<ServerCertificate> server; // whenever the server presented a certificate
    // Set while the verification of the server's certificate may still run: returns its verdict once
    // known. settle() puts it into `server`.
    std::function<CertificateVerdict()> verification;
};

// Waits for a verification still under way and fills in server->verified and ->problem; does nothing
// when there is none.
void settle(ReachAnswer& answer);

// Whether the target of a tunnel takes a TLS connection as the tunnel will open it, asked before the
// tunnel is started towards it.
class Reachability
{
public:
    Reachability() = default;
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;
    virtual ~Reachability() = default;

    // Resolves `host` as the tunnel does (every IPv4 and IPv6 address), opens a TCP connection to `port` on
    // one of them and completes a TLS handshake as stunnel does (the same server name indication: the host
    // name, none for an IP literal; the client certificate and key of the PEM file `certificate` when
    // given; the system's default protocol versions and security level). It waits briefly for a refusal
    // that a TLS 1.3 server sends only after the handshake, then closes cleanly, with no application data
    // sent. Blocks the calling thread, any thread, for no longer than the bound, resolution included.
    virtual ReachAnswer check(const QString& host, int32_t port, const std::optional<QString>& certificate) = 0;

    // As check(), but it may return while the server's certificate is still being verified, so that the
    // caller can go on meanwhile and settle() the answer when it needs the verdict. By default, check().
    virtual ReachAnswer checkVerifyingMeanwhile(const QString& host, int32_t port,
                                                const std::optional<QString>& certificate)
    {
        return check(host, port, certificate);
    }

    // Reads ahead what the first check would read otherwise (the system's trust store), so that a check
    // asked for later does not wait for it. Any thread; by default nothing.
    virtual void prepare() { }
};

} // namespace tunnel
