/*
 * Turns the facts of a tunnel's check, launch and recording into the sentences the user reads. The
 * functions keep no state: they look the text up in the translation at the moment of the call and
 * put the caller's values in. All texts pass through the local tr(), and the helpers beside it
 * word an empty host name and a time bound alike in every sentence that uses them. Many texts
 * begin in lower case and have no full stop, so that they can follow the colon of another, such as
 * that of launchFailed().
 */
#include "TunnelMessages.h"

#include <QCoreApplication>

namespace tunnelmessages {

namespace {

const QString crlf = QStringLiteral("\r\n");

// The window's own translation context, so that one translation serves both front ends.
QString tr(const char* text)
{
    // Context and source text together are the key of the lookup: a text changed below loses its
    // translation until the translation files follow. Without a match the source text itself comes
    // back.
    return QCoreApplication::translate("frmStunnelShell", text);
}

// Keeps a sentence whole when there is no name to put in: an empty host reads "could not resolve
// an empty host name: ..." instead of leaving a gap.
QString hostName(const QString& host)
{
    return host.isEmpty() ? tr("an empty host name") : host;
}

// Milliseconds to words, fractions kept: 1000 gives "1 second", 1500 gives "1.5 seconds" and 250
// gives "0.25 seconds".
QString duration(int64_t boundMs)
{
    const double seconds = static_cast<double>(boundMs) / 1000.0;
    // The exact comparison holds because 1000 / 1000.0 is exactly 1.0; every other whole number of
    // milliseconds takes the plural.
    return seconds == 1.0 ? tr("1 second") : tr("%1 seconds").arg(seconds);
}

} // namespace

QString stunnelMissing(const QString& stunnelPath)
{
    // The two line ends leave a blank line, so the path stands alone below it and is appended as
    // it is.
    return tr("Could not locate stunnel looking for it: ") + crlf + crlf + stunnelPath;
}

QString noFreePort()
{
    // The range is fixed text and not a parameter, so a change of the ports searched has to be
    // made here and in the translations too.
    return tr("Could not locate free port in range 1030-1230 for stunnel to listen on, exiting");
}

QString certificateMissing()
{
    // Two texts with a translation each; the line end between them stays out of both.
    return tr("Client Cert not found please drag and drop the cert you want to use into the textbox below") + crlf
        + tr("(or double-click the box, or press Enter on it, to choose one)");
}

QString certificateFileMissing(const QString& path)
{
    return tr("the client certificate \"%1\" given with --cert is not a file that exists").arg(path);
}

QString emptyAddress()
{
    return tr("Please entrer a url or close the window");
}

QString invalidPort(const QString& portText)
{
    return tr("invalid port: ") + portText;
}

QString launchFailed(const QString& description)
{
    return tr("Stunnel startup failed:") + crlf + crlf + description;
}

QString unprintableHost()
{
    return tr("The target host holds an unprintable character");
}

QString unprintableCertificate()
{
    return tr("The certificate path holds an unprintable character");
}

QString certificatePathHasOuterSpace(const QString& path)
{
    // The quotation marks let the user see a space at either end of the path, which would
    // otherwise go unnoticed.
    return tr("The certificate path \"%1\" begins or ends with white space, which stunnel would leave out; "
              "rename the file or its folder")
        .arg(path);
}

QString windowClosed()
{
    return tr("The window was closed before the tunnel was started");
}

QString portNoLongerFree(int32_t port)
{
    return tr("port %1 is no longer free").arg(port);
}

QString noSuchTcpPort(const QString& target)
{
    return tr("could not connect to %1: there is no such TCP port").arg(target);
}

QString unresolvedWithin(const QString& host, int64_t boundMs)
{
    // Both values go in with one arg() call, which fills the places in a single pass. With chained
    // calls, a "%2" inside the host would be taken for a place and filled.
    return tr("could not resolve %1 within %2").arg(hostName(host), duration(boundMs));
}

QString unresolved(const QString& host, const QString& reason)
{
    return tr("could not resolve %1: %2").arg(hostName(host), reason);
}

QString noAnswerWithin(const QString& target, int64_t boundMs)
{
    return tr("no answer from %1 within %2").arg(target, duration(boundMs));
}

QString notConnected(const QString& target, const QStringList& causes)
{
    // Causes are joined in the order given: "a" and "b" become "a; b". An empty list means that
    // there was no address to try, which is then named as the cause.
    const QString cause = causes.isEmpty() ? tr("the name has no address") : causes.join(QStringLiteral("; "));
    return tr("could not connect to %1: %2").arg(target, cause);
}

QString notTls(const QString& target)
{
    return tr("%1 does not speak TLS: it answered the handshake with something else").arg(target);
}

QString plainHttpAnswer(const QString& target)
{
    // The adjacent literals are joined before the lookup, so the translation key is the whole
    // sentence and not its parts.
    return tr("%1 does not speak TLS: it answered like a plain HTTP server, which needs no tunnel (use http:// "
              "directly)")
        .arg(target);
}

QString closedDuringHandshake(const QString& target)
{
    return tr("%1 closed the connection during the TLS handshake").arg(target);
}

QString certificateRequired(const QString& target)
{
    return tr("%1 requires a client certificate").arg(target);
}

// Kept apart from certificateRequired() because the way to give a certificate differs between the
// window and the command line.
QString certificateRequiredWindowHint()
{
    return tr("tick \"Use Specific Client Cert\" and drag and drop the .pem file into the box beside it, or "
              "double-click the box to choose one");
}

QString certificateRequiredCommandLineHint()
{
    return tr("give one with --cert FILE.pem");
}

QString certificateRejected(const QString& target, const QString& certificate, const QString& alert)
{
    return tr("%1 refused the client certificate %2: %3").arg(target, certificate, alert);
}

QString handshakeFailed(const QString& target, const QString& reason)
{
    return tr("the TLS handshake with %1 failed: %2").arg(target, reason);
}

QString tlsCheckUnavailable(const QString& reason)
{
    return tr("the TLS check of the target could not be loaded: %1").arg(reason);
}

QString handshakeNotWithin(const QString& target, int64_t boundMs)
{
    return tr("the TLS handshake with %1 did not end within %2").arg(target, duration(boundMs));
}

// Leaves the place after the colon for a reason such as notARegularFile(): "the client certificate
// a.pem cannot be used: it is not a regular file".
QString clientCertificateUnusable(const QString& certificate, const QString& reason)
{
    return tr("the client certificate %1 cannot be used: %2").arg(certificate, reason);
}

// The "it" here and in the next three texts is the certificate file, so they need a sentence
// before them that names it.
QString notARegularFile()
{
    return tr("it is not a regular file");
}

QString holdsNoCertificate()
{
    return tr("it holds no certificate in PEM form");
}

QString holdsNoPrivateKey()
{
    return tr("it holds no private key");
}

QString privateKeyEncrypted()
{
    return tr("its private key is encrypted, and a tunnel started in the background cannot ask for the passphrase");
}

QString serverNotVerified(const QString& target, const QString& problem)
{
    return tr("the certificate of %1 could not be verified: %2").arg(target, problem);
}

// Worded to serve as the problem in serverNotVerified(), where the target has already been named.
QString noServerCertificate()
{
    return tr("the server showed no certificate");
}

QString pinNotWritten(const QString& reason)
{
    return tr("the verified certificate could not be kept for the tunnel: %1").arg(reason);
}

QString notAListenPort(int32_t port)
{
    return tr("%1 is no port to listen on").arg(port);
}

QString argumentHoldsNul()
{
    // A NUL ends a C string, so a program would receive such an argument cut short.
    return tr("an argument holds a NUL character");
}

QString portTakenByAnother(int32_t port)
{
    return tr("port %1 was taken by another program").arg(port);
}

QString stunnelExited(int status)
{
    return tr("stunnel exited with status %1").arg(status);
}

QString stunnelSignalled(int signal, const QString& signalName)
{
    // Chained calls, since the values differ in type. The number goes in first, and its digits
    // cannot form a new place for the name to fill.
    return tr("stunnel was ended by signal %1 (%2)").arg(signal).arg(signalName);
}

QString endedWithoutListening(int32_t port)
{
    return tr("stunnel ended without listening on port %1").arg(port);
}

// Takes whole seconds, unlike the other time bounds here, which are milliseconds and pass through
// duration(): 10 is shown as "10 seconds".
QString notListeningWithin(int32_t port, int64_t seconds)
{
    return tr("stunnel did not listen on port %1 within %2 seconds").arg(port).arg(seconds);
}

QString socketTablesUnreadable()
{
    return tr("the kernel's socket tables cannot be read");
}

QString passphraseNeeded(const QString& keyFile)
{
    // With an empty `keyFile` the sentence speaks of the key alone, with no file name.
    const QString subject = keyFile.isEmpty() ? tr("the private key") : tr("the private key in %1").arg(keyFile);
    // The second text begins with a space that parts it from the subject; a translation has to
    // keep it.
    return subject + tr(" needs a passphrase, which a tunnel started in the background cannot ask for");
}

QString commandFileNotWritten(const QString& path, const QString& reason)
{
    return tr("Could not write the command file %1: %2").arg(path, reason);
}

QString notRecorded(const QString& reason)
{
    return tr("The tunnel runs, but it could not be recorded, so the list and stop commands do not see it: %1")
        .arg(reason);
}

} // namespace tunnelmessages
