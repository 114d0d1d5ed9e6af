#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// What the user is told about a tunnel, the same in the window and on the command line, composed
// here alone so that one translation serves every front end. Lines are separated by CR LF.
namespace tunnelmessages {

// Before a launch.
QString stunnelMissing(const QString& stunnelPath);
QString noFreePort();
QString certificateMissing();
QString certificateFileMissing(const QString& path);
QString emptyAddress();
QString invalidPort(const QString& portText);
QString launchFailed(const QString& description);

// Why a launch did not happen.
QString unprintableHost();
QString unprintableCertificate();
QString certificatePathHasOuterSpace(const QString& path);
QString windowClosed();
QString portNoLongerFree(int32_t port);

// The check of the target.
QString noSuchTcpPort(const QString& target);
QString unresolvedWithin(const QString& host, int64_t boundMs);
QString unresolved(const QString& host, const QString& reason);
QString noAnswerWithin(const QString& target, int64_t boundMs);
QString notConnected(const QString& target, const QStringList& causes);
QString notTls(const QString& target);
QString plainHttpAnswer(const QString& target);
QString closedDuringHandshake(const QString& target);
QString certificateRequired(const QString& target);
QString certificateRequiredWindowHint();
QString certificateRequiredCommandLineHint();
QString certificateRejected(const QString& target, const QString& certificate, const QString& alert);
QString handshakeFailed(const QString& target, const QString& reason);
QString handshakeNotWithin(const QString& target, int64_t boundMs);
// The program's own module of the TLS check is missing or broken (an incomplete install).
QString tlsCheckUnavailable(const QString& reason);
QString clientCertificateUnusable(const QString& certificate, const QString& reason);
// Why a client certificate file cannot be used, beside the system's and OpenSSL's own words.
QString notARegularFile();
QString holdsNoCertificate();
QString holdsNoPrivateKey();
QString privateKeyEncrypted();
QString serverNotVerified(const QString& target, const QString& problem);
QString noServerCertificate();
QString pinNotWritten(const QString& reason);

// The start of stunnel.
QString notAListenPort(int32_t port);
QString argumentHoldsNul();
QString portTakenByAnother(int32_t port);
QString stunnelExited(int status);
QString stunnelSignalled(int signal, const QString& signalName);
QString endedWithoutListening(int32_t port);
QString notListeningWithin(int32_t port, int64_t seconds);
QString socketTablesUnreadable();
QString passphraseNeeded(const QString& keyFile);

// What failed beside a launch that went ahead.
QString commandFileNotWritten(const QString& path, const QString& reason);
QString notRecorded(const QString& reason);

} // namespace tunnelmessages
