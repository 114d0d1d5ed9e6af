/*
 * Runs the reachability check against servers on the loopback interface and compares its answer,
 * and often the time it took, with what each server should bring about. initTestCase first makes
 * an authority and several certificates in a temporary folder, and the later tests name these
 * files. TLS servers run as processes of their own, while peers that break the protocol or stay
 * silent are plain sockets, one kind driven by a thread. Trust is steered through SSL_CERT_FILE
 * and SSL_CERT_DIR, which belong to the whole process, so a test that depends on them sets them
 * before it calls the check.
 */
#include "LocalTarget.h"
#include "ScopedEnvironment.h"
#include "TlsServer.h"
#include "platform/TunnelServices.h"
#include "tunnel/TunnelMessages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using tunnel::Refusal;

// Makes Refusal known to Qt's type system, which a column of a data table and QFETCH need.
Q_DECLARE_METATYPE(tunnel::Refusal)

namespace {

// A TCP socket on 127.0.0.1 at a port the system hands out; listening with `backlog` when asked.
class LoopbackSocket
{
public:
    // The default of -1 binds the port without listening, while 0 does listen, with the shortest
    // queue. The address is bound with port 0, for which the kernel picks a free one, and
    // getsockname reads that choice back. After a failed step port_ stays 0, which the tests check
    // first, and the destructor still closes a descriptor that was opened.
    explicit LoopbackSocket(int backlog = -1)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0
            || (backlog >= 0 && ::listen(fd_, backlog) != 0))
            return;
        port_ = ntohs(address.sin_port);
    }
    // Two owners of one descriptor would close it twice, and the second close could hit a
    // descriptor opened in between.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int fd() const { return fd_; }
    int port() const { return port_; } // 0 when the socket could not be set up

private:
    int fd_ = -1;
    int port_ = 0;
};

// Succeeds as soon as the kernel has made the connection, which takes a listener but no accept.
// The caller closes the returned descriptor; -1 means there is none to close.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool waitReadable(int fd, int timeoutMs)
{
    pollfd wait{fd, POLLIN, 0};
    // For a listening socket readable means that a connection waits to be accepted, for a
    // connected one that data or the peer's close has come. poll gives 0 on a timeout and -1 on an
    // error, so both count as not readable.
    return ::poll(&wait, 1, timeoutMs) == 1;
}

QString refused(int port)
{
    // The reason comes from strerror instead of being written out, so the expected text follows
    // the C library and the locale in force.
    return QStringLiteral("could not connect to 127.0.0.1:%1: %2")
        .arg(port)
        .arg(QString::fromLocal8Bit(std::strerror(ECONNREFUSED)));
}

// The processor time the calling thread has used.
qint64 threadProcessorMs()
{
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    // Nanoseconds are cut down to whole milliseconds: 1 s and 234567890 ns give 1000 + 234 = 1234.
    return qint64(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

QString local(int port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// A server on 127.0.0.1 that plays `steps` on the first connection it takes, then closes it: "<" reads what
// the client sent, "~N" pauses N ms, anything else is sent as it is.
class ScriptedPeer
{
public:
    // The listener is ready before the thread starts, so a client may connect as soon as the
    // constructor returns. The thread works on its own copy of the steps and does not depend on
    // the caller's list. Without a port no thread is started, and port() tells the test so.
    explicit ScriptedPeer(const QByteArrayList& steps)
        : listener_(8)
    {
        if (listener_.port() > 0)
            thread_ = std::thread([this, steps] { play(steps); });
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    // Waits for the script to end, because the thread uses listener_ and because destroying a
    // thread that is still joinable ends the program.
    ~ScriptedPeer()
    {
        if (thread_.joinable())
            thread_.join();
    }

    int port() const { return listener_.port(); }

private:
    void play(const QByteArrayList& steps) const
    {
        // Bounded, so that a check which never connects costs the test ten seconds in the
        // destructor and does not hang it.
        if (!waitReadable(listener_.fd(), 10000))
            return;
        const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        for (const QByteArray& step : steps) {
            char buffer[4096];
            if (step == "<") {
                // One read takes what has arrived, at most 4096 bytes, and drops it. If nothing
                // comes for two seconds the script goes on. Reading before the close also matters
                // to the client: a socket closed with unread bytes sends a reset, not an orderly
                // end.
                if (waitReadable(fd, 2000))
                    static_cast<void>(::recv(fd, buffer, sizeof buffer, 0));
            } else if (step.startsWith('~')) {
                // For "~100" mid(1) leaves "100", so the thread sleeps 100 ms. Data that begins
                // with a tilde can't be sent by a script.
                QThread::msleep(step.mid(1).toULong());
            } else {
                // The client may have given up and closed already. MSG_NOSIGNAL turns that into an
                // ignored error, where SIGPIPE would end the whole test program.
                static_cast<void>(::send(fd, step.constData(), static_cast<size_t>(step.size()), MSG_NOSIGNAL));
            }
        }
        ::close(fd);
    }

    LoopbackSocket listener_;
    std::thread thread_;
};

// The real tool, for the test's certificates.
bool openssl(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("openssl"), arguments);
    // A tool that is missing, crashes, runs for over a minute or ends with another code than 0
    // gives false. The output is handed over in these cases too, so callers go by the return value
    // and not by what they received.
    const bool ran = tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (output)
        *output = tool.readAllStandardOutput();
    return ran;
}

// Shared by the calls that make a key. -nodes leaves the key unencrypted, so nothing that reads it
// later asks for a passphrase.
const QStringList newKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

// Replaces earlier content. The file is closed on return and its buffer written out with it, so a
// process started afterwards can read the content.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// What the check should report of the certificate in `file`, as the real tool reads it.
tunnel::ServerCertificate described(const QString& file, bool verified, const QString& problem)
{
    // The values come from the openssl tool, so the expectation does not rest on the code under
    // test. Whether the certificate is verified depends on host and trust, not on the file, so the
    // caller passes that in. If the tool fails the description is empty, which the caller has to
    // look for.
    QByteArray text;
    if (!openssl({"x509", "-in", file, "-noout", "-subject", "-issuer", "-startdate", "-enddate", "-fingerprint",
                  "-sha256", "-nameopt", "RFC2253"},
                 &text))
        return {};
    tunnel::ServerCertificate server;
    const auto date = [](const QByteArray& value) {
        // The tool pads a one-digit day with a second space; simplified() folds the two into one,
        // so that the single d matches. GMT is plain text to the format, so the result first
        // counts as local time, and setTimeSpec then relabels it as UTC without moving the hours.
        QDateTime parsed = QDateTime::fromString(QString::fromLatin1(value.simplified()),
                                                 QStringLiteral("MMM d HH:mm:ss yyyy 'GMT'"));
        parsed.setTimeSpec(Qt::UTC);
        return parsed;
    };
    for (const QByteArray& line : text.split('\n')) {
        // Splits at the first equals sign alone, since the value can hold more of them:
        // "subject=CN=localhost" gives "subject" and "CN=localhost". Names are compared in lower
        // case because the tool's spelling of the fingerprint line varies. The empty piece after
        // the last newline matches no name.
        const qsizetype equals = line.indexOf('=');
        const QByteArray name = line.left(equals).toLower();
        const QByteArray value = line.mid(equals + 1);
        if (name == "subject")
            server.subject = QString::fromUtf8(value);
        else if (name == "issuer")
            server.issuer = QString::fromUtf8(value);
        else if (name == "notbefore")
            server.notBefore = date(value);
        else if (name == "notafter")
            server.notAfter = date(value);
        else if (name == "sha256 fingerprint")
            server.sha256 = QString::fromLatin1(value);
    }
    server.verified = verified;
    server.problem = problem;
    // The whole file is the expected text, so `file` must hold the certificate and nothing else,
    // not a key beside it.
    server.pem = readFile(file);
    return server;
}

} // namespace

class tst_Reachability : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // A slot whose name ends in _data fills the table for the slot named without that ending,
    // which then runs once for each row.
    void checkSendsNothingButTheHandshake_data();
    void checkSendsNothingButTheHandshake();
    void outcomesAgainstTlsServers_data();
    void outcomesAgainstTlsServers();
    void answersThatAreNoTlsHandshake_data();
    void answersThatAreNoTlsHandshake();
    void unusableClientCertificateIsToldBeforeConnecting_data();
    void unusableClientCertificateIsToldBeforeConnecting();
    void trustFollowsTheCertificateFile();
    void hashedFolderIsAskedFirst();
    void handshakeWithoutCertificateRequestDoesNotWait();
    void verdictOnTheCertificateIsWaitedForBriefly_data();
    void verdictOnTheCertificateIsWaitedForBriefly();
    void unansweredHandshakeEndsWithTheBound();
    void ipv6ListenerIsConnected();
    void portWithoutListenerIsRefused();
    void unknownNameIsNotResolved_data();
    void unknownNameIsNotResolved();
    void numbersThatAreNoPortAreRefused_data();
    void numbersThatAreNoPortAreRefused();
    void fullAcceptQueueIsNoAnswerWithinTheBound();

private:
    QString file(const QString& name) const { return files_.filePath(name); }
    // A key and a certificate for `subject`, signed by the test authority, with `names` as alternative names.
    bool issue(const QString& stem, const QString& subject, const QString& names, int serial) const;

    // Shared by all tests and deleted with its content when the test object goes. Data functions
    // and tests add files of their own, such as pipe.pem and bundle.pem, so a new file needs a
    // name not yet taken.
    QTemporaryDir files_;
};

// Each step needs the one before: the extension file, then a key with a signing request, then the
// certificate signed with ca.key. The first failure ends the chain and gives false. ca.pem and
// ca.key must be there already. For the stem "ip" it leaves ip.ext, ip.key, ip.csr and ip.pem.
bool tst_Reachability::issue(const QString& stem, const QString& subject, const QString& names, int serial) const
{
    const QString extensions = file(stem + QStringLiteral(".ext"));
    return writeFile(extensions,
                     "basicConstraints=CA:FALSE\n"
                         + (names.isEmpty() ? QByteArray() : "subjectAltName=" + names.toLatin1() + '\n'))
        && openssl(QStringList{"req", "-new"} + newKey
                   + QStringList{"-subj", subject, "-keyout", file(stem + ".key"), "-out", file(stem + ".csr")})
        && openssl({"x509", "-req", "-in", file(stem + ".csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
                    "-set_serial", QString::number(serial), "-days", "1", "-extfile", extensions, "-out",
                    file(stem + ".pem")});
}

// Qt Test runs this before the first data function, which is why the tables can name these files
// and build others from them. If a step fails here, the tests are not run.
void tst_Reachability::initTestCase()
{
    QVERIFY(files_.isValid());
    QVERIFY(makeCertificate(QStringLiteral("/CN=localhost"), file("self.pem"), file("self.key")));
    // The authority has to exist before the first call of issue. One day of validity is enough, as
    // every run makes its certificates anew.
    QVERIFY(openssl(QStringList{"req", "-x509"} + newKey
                    + QStringList{"-subj", "/CN=Check Test Authority", "-days", "1", "-keyout", file("ca.key"), "-out",
                                  file("ca.pem")}));
    // Serial numbers differ because an issuer must not use one twice. The three server
    // certificates differ in the name they vouch for: a host, another host and an address.
    QVERIFY(issue("localhost", "/CN=localhost", "DNS:localhost", 1));
    QVERIFY(issue("other", "/CN=other.test", "DNS:other.test", 2));
    QVERIFY(issue("ip", "/CN=127.0.0.1", "IP:127.0.0.1", 3));
    // Shown by the client side, where no host name is compared, so it has no alternative names.
    QVERIFY(issue("client", "/CN=client", {}, 4));
    // The check takes its client certificate as one file, which must hold the key as well.
    QVERIFY(writeFile(file("client-all.pem"), readFile(file("client.key")) + readFile(file("client.pem"))));
    // Signed by itself, so a server that trusts ca.pem alone turns it down. Other tests use it as
    // a trust store in which the right issuer is absent.
    QVERIFY(openssl(QStringList{"req", "-x509"} + newKey
                    + QStringList{"-subj", "/CN=stranger", "-days", "1", "-keyout", file("stranger.key"), "-out",
                                  file("stranger.pem")}));
    QVERIFY(writeFile(file("stranger-all.pem"), readFile(file("stranger.key")) + readFile(file("stranger.pem"))));
}

void tst_Reachability::checkSendsNothingButTheHandshake_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("serverName");
    // The tunnel names the host to the server, and names nothing for an address.
    QTest::newRow("by_address") << QStringLiteral("127.0.0.1") << QByteArray();
    // Through the resolver: whatever other addresses the name has, one that takes the connection is enough.
    QTest::newRow("by_name") << QStringLiteral("localhost") << QByteArray("localhost");
}

void tst_Reachability::checkSendsNothingButTheHandshake()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, serverName);
    LocalTarget target;
    QVERIFY(target.port() > 0);

    const tunnel::ReachAnswer answer = platform::makeReachability()->check(host, target.port(), std::nullopt);
    QVERIFY2(answer.reachable, qPrintable(answer.failure));
    QVERIFY(answer.failure.isEmpty());
    QCOMPARE(answer.refusal, Refusal::None);
    QVERIFY(answer.server);
    QCOMPARE(answer.server->subject, QStringLiteral("CN=localhost"));
    // A self-signed certificate is described as a problem but does not make the target
    // unreachable.
    QCOMPARE(answer.server->problem, QStringLiteral("self-signed"));

    // One connection, a complete handshake, no application data and a clean close from the check's side.
    const QList<LocalTarget::Visit> visits = target.visits(1);
    QCOMPARE(visits.size(), 1);
    QVERIFY(visits[0].handshake);
    QCOMPARE(visits[0].serverName, serverName);
    QCOMPARE(visits[0].dataBytes, 0);
    QVERIFY(visits[0].closeNotify);
}

// Two things vary independently here: whether the server takes the client, in refusal and failure,
// and what is thought of the server's certificate, in verified and problem. The rows named
// certificate_required expect a refusal and a full description of self.pem together.
void tst_Reachability::outcomesAgainstTlsServers_data()
{
    QTest::addColumn<QStringList>("options"); // of the server
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("clientCertificate"); // empty for none
    QTest::addColumn<bool>("trustAuthority"); // SSL_CERT_FILE names the test authority
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QString>("failure"); // %1 stands for the target
    QTest::addColumn<QString>("serverCertificate"); // the file the server shows
    QTest::addColumn<bool>("verified");
    QTest::addColumn<QString>("problem");

    // The port is not known until the test runs, so the messages are built around a placeholder.
    // For a server on port 40000 the test later turns "%1" into "localhost:40000".
    const QString target = QStringLiteral("%1");
    const QStringList self{"-cert", file("self.pem"), "-key", file("self.key")};
    const QStringList byName{"-cert", file("localhost.pem"), "-key", file("localhost.key")};
    QTest::newRow("self_signed") << self << "127.0.0.1" << QString() << false << Refusal::None << QString()
                                 << file("self.pem") << false << "self-signed";
    QTest::newRow("authority_for_the_name") << byName << "localhost" << QString() << true << Refusal::None << QString()
                                            << file("localhost.pem") << true << QString();
    QTest::newRow("authority_for_another_name")
        << QStringList{"-cert", file("other.pem"), "-key", file("other.key")} << "localhost" << QString() << true
        << Refusal::None << QString() << file("other.pem") << false << "name mismatch";
    QTest::newRow("authority_for_the_address")
        << QStringList{"-cert", file("ip.pem"), "-key", file("ip.key")} << "127.0.0.1" << QString() << true
        << Refusal::None << QString() << file("ip.pem") << true << QString();
    // The issuer is trusted, but an address needs an IP entry and localhost.pem has just
    // DNS:localhost.
    QTest::newRow("name_certificate_for_an_address") << byName << "127.0.0.1" << QString() << true << Refusal::None
                                                     << QString() << file("localhost.pem") << false << "name mismatch";
    // Same server and host as in authority_for_the_name; without SSL_CERT_FILE the system's store
    // is asked, and it does not know the test authority.
    QTest::newRow("authority_not_trusted") << byName << "localhost" << QString() << false << Refusal::None << QString()
                                           << file("localhost.pem") << false << "unknown issuer";

    // A server that insists on a certificate from the test authority, and one that only asks for one.
    const QStringList insists = self + QStringList{"-Verify", "1", "-verify_return_error", "-CAfile", file("ca.pem")};
    // Letter case makes the difference: -Verify demands a client certificate, -verify lets the
    // handshake succeed without one.
    const QStringList asks = self + QStringList{"-verify", "1", "-CAfile", file("ca.pem")};
    // Under TLS 1.2 the server judges the client certificate before the handshake is over. Under
    // TLS 1.3 the client can finish first and learn of the refusal afterwards. The answer must be
    // the same for both, so every case runs with each version.
    for (const char* version : {"tls1_2", "tls1_3"}) {
        const QStringList only{QLatin1Char('-') + QLatin1String(version)};
        QTest::addRow("certificate_required_%s", version)
            << insists + only << "127.0.0.1" << QString() << false << Refusal::CertificateRequired
            << tunnelmessages::certificateRequired(target) << file("self.pem") << false << "self-signed";
        QTest::addRow("certificate_accepted_%s", version)
            << insists + only << "127.0.0.1" << file("client-all.pem") << false << Refusal::None << QString()
            << file("self.pem") << false << "self-signed";
        // The stranger's certificate is given and turned down, which must be told apart from none
        // being given: another refusal, and a message with the file and the server's reason.
        QTest::addRow("certificate_rejected_%s", version)
            << insists + only << "127.0.0.1" << file("stranger-all.pem") << false << Refusal::CertificateRejected
            << tunnelmessages::certificateRejected(target, file("stranger-all.pem"), QStringLiteral("unknown CA"))
            << file("self.pem") << false << "self-signed";
        // An unknown server name earns a warning, which ends nothing: the refusal comes after it.
        QTest::addRow("certificate_required_after_a_warning_%s", version)
            << insists + only
                + QStringList{"-servername", "other.test", "-cert2", file("self.pem"), "-key2", file("self.key")}
            << "localhost" << QString() << false << Refusal::CertificateRequired
            << tunnelmessages::certificateRequired(target) << file("self.pem") << false << "self-signed";
        QTest::addRow("certificate_asked_for_not_given_%s", version)
            << asks + only << "127.0.0.1" << QString() << false << Refusal::None << QString() << file("self.pem")
            << false << "self-signed";
    }
}

void tst_Reachability::outcomesAgainstTlsServers()
{
    QFETCH(QStringList, options);
    QFETCH(QString, host);
    QFETCH(QString, clientCertificate);
    QFETCH(bool, trustAuthority);
    QFETCH(Refusal, refusal);
    QFETCH(QString, failure);
    QFETCH(QString, serverCertificate);
    QFETCH(bool, verified);
    QFETCH(QString, problem);

    // Stands before the check object and lives to the end of the test, so both calls below work
    // with the same trust.
    const ScopedEnvironment trust = trustAuthority
        ? ScopedEnvironment("SSL_CERT_FILE", QFile::encodeName(file("ca.pem")))
        : ScopedEnvironment("SSL_CERT_FILE");
    const int port = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, port, options));
    // The table's empty string has to become nullopt, or the check would be given a certificate
    // with an empty path.
    const std::optional<QString> certificate
        = clientCertificate.isEmpty() ? std::nullopt : std::optional<QString>(clientCertificate);

    const std::unique_ptr<tunnel::Reachability> reachability = platform::makeReachability();
    const tunnel::ReachAnswer answer = reachability->check(host, port, certificate);
    // Once more with the verdict left for later: once settled, the same answer.
    tunnel::ReachAnswer later = reachability->checkVerifyingMeanwhile(host, port, certificate);
    // The server is gone before the later answer is settled, which shows that settling needs no
    // connection to it.
    server.kill();
    server.waitForFinished();
    // The plain check leaves nothing pending, while the other one must; before settle its server
    // and failure could not be compared with the first answer.
    QVERIFY(!answer.verification);
    QVERIFY(later.verification);
    tunnel::settle(later);
    QCOMPARE(later.server, answer.server);
    QCOMPARE(later.failure, answer.failure);
    const QString target = host + QLatin1Char(':') + QString::number(port);
    // QString::arg warns when there is no %1 to fill, so an empty text is not passed through it.
    QCOMPARE(answer.failure, failure.isEmpty() ? QString() : failure.arg(target));
    QCOMPARE(answer.refusal, refusal);
    QCOMPARE(answer.reachable, refusal == Refusal::None);
    // The server's certificate is described also when the target is refused.
    QVERIFY(answer.server);
    const tunnel::ServerCertificate expected = described(serverCertificate, verified, problem);
    // Makes sure the tool did give a description; otherwise the comparisons below would measure
    // the answer against empty values.
    QVERIFY(!expected.sha256.isEmpty() && expected.notBefore.isValid());
    QCOMPARE(answer.server->subject, expected.subject);
    QCOMPARE(answer.server->issuer, expected.issuer);
    QCOMPARE(answer.server->notBefore, expected.notBefore);
    QCOMPARE(answer.server->notAfter, expected.notAfter);
    QCOMPARE(answer.server->sha256, expected.sha256);
    QCOMPARE(answer.server->verified, expected.verified);
    QCOMPARE(answer.server->problem, expected.problem);
    QCOMPARE(answer.server->pem, expected.pem);
}

void tst_Reachability::answersThatAreNoTlsHandshake_data()
{
    QTest::addColumn<QByteArrayList>("steps"); // of the peer: "<" reads, "~N" pauses N ms, else sends
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QString>("failure"); // %1 stands for the target

    const QString target = QStringLiteral("%1");
    const QString http = tunnelmessages::plainHttpAnswer(target);
    const QString notTls = tunnelmessages::notTls(target);
    const QString closed = tunnelmessages::closedDuringHandshake(target);
    QTest::newRow("plain_http_server")
        << QByteArrayList{"<", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}
        << Refusal::NotTls << http;
    // An old-style request has no status line in its answer: the error page alone comes back.
    QTest::newRow("http_error_page_without_status_line")
        << QByteArrayList{"<", "<!DOCTYPE HTML>\n<html><body>Bad request</body></html>\n"} << Refusal::NotTls << http;
    // After "HT" the answer could still become something else, so the check has to keep reading
    // across the 100 ms pause before it can speak of HTTP.
    QTest::newRow("http_status_line_in_pieces")
        << QByteArrayList{"<", "HT", "~100", "TP/1.0 400 Bad Request\r\n\r\n"} << Refusal::NotTls << http;
    // The pause at the end keeps the connection open, so the verdict has to come from the bytes
    // received and not from a close.
    QTest::newRow("greeting_before_the_hello")
        << QByteArrayList{"220 mail.test ready\r\n", "<", "~200"} << Refusal::NotTls << notTls;
    // A single "H" could begin an HTTP answer, but the close ends it too early to say so, and the
    // general message is expected.
    QTest::newRow("start_of_http_then_close") << QByteArrayList{"<", "H"} << Refusal::NotTls << notTls;
    // The array holds zero bytes, at which a plain C string would end, so its length is given:
    // five header bytes and the five of "hello" make 10.
    QTest::newRow("record_of_no_tls_version")
        << QByteArrayList{"<", QByteArray("\x16\x05\x00\x00\x05hello", 10)} << Refusal::NotTls << notTls;
    // The header announces 0xffff = 65535 bytes and 64 follow. A check that waited for the rest
    // would wait in vain, so the header alone must decide.
    QTest::newRow("record_longer_than_tls_allows")
        << QByteArrayList{"<", QByteArray("\x16\x03\x03\xff\xff", 5) + QByteArray(64, 'x'), "~200"} << Refusal::NotTls
        << notTls;
    // The client's hello may or may not have arrived when the socket closes, so the client can see
    // a reset or an orderly end. Both must be told as closed.
    QTest::newRow("closed_on_accepting") << QByteArrayList{} << Refusal::Handshake << closed;
    QTest::newRow("closed_after_the_hello") << QByteArrayList{"<"} << Refusal::Handshake << closed;
    // A fatal alert with no certificate asked for is a failure of its own, not a certificate refusal.
    QTest::newRow("alert_without_certificate_request")
        << QByteArrayList{"<", QByteArray("\x15\x03\x03\x00\x02\x02\x28", 7)} << Refusal::Handshake
        << tunnelmessages::handshakeFailed(target, QStringLiteral("sslv3 alert handshake failure"));
}

void tst_Reachability::answersThatAreNoTlsHandshake()
{
    QFETCH(QByteArrayList, steps);
    QFETCH(Refusal, refusal);
    QFETCH(QString, failure);
    // A small trust store, so that the processor time left is the check's waiting.
    const ScopedEnvironment trust("SSL_CERT_FILE", QFile::encodeName(file("ca.pem")));
    const ScriptedPeer peer(steps);
    QVERIFY(peer.port() > 0);

    QElapsedTimer clock;
    clock.start();
    // This clock counts the calling thread alone, so the peer's thread adds nothing. Time spent
    // asleep in a wait does not count either, while a loop that polls without pause would show.
    const qint64 processorBefore = threadProcessorMs();
    const tunnel::ReachAnswer answer
        = platform::makeReachability()->check(QStringLiteral("127.0.0.1"), peer.port(), std::nullopt);
    const qint64 processor = threadProcessorMs() - processorBefore;
    // The scripted pauses are 200 ms at most, so an answer this late would mean that the check
    // waited on after the peer had said enough.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    // It waits for the server's bytes without spinning, also for the rest of a line begun.
    QVERIFY2(processor < 50, qPrintable(QString::number(processor)));
    QVERIFY(!answer.reachable);
    QCOMPARE(answer.failure, failure.arg(local(peer.port())));
    QCOMPARE(answer.refusal, refusal);
    // None of these peers gets as far as showing a certificate.
    QVERIFY(!answer.server);
}

void tst_Reachability::unusableClientCertificateIsToldBeforeConnecting_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("reason");

    // This file is never created, so the reason is the system's own text for ENOENT.
    QTest::newRow("missing") << file("missing.pem") << QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("folder") << files_.path() << tunnelmessages::notARegularFile();
    // OpenSSL would wait for a writer to open the pipe.
    const QString pipe = file("pipe.pem");
    // mkfifo fails for a path that exists, so a pipe already made is used again.
    QVERIFY(QFile::exists(pipe) || ::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    QTest::newRow("pipe") << pipe << tunnelmessages::notARegularFile();
    QTest::newRow("certificate_without_key") << file("client.pem") << tunnelmessages::holdsNoPrivateKey();
    QTest::newRow("key_without_certificate") << file("client.key") << tunnelmessages::holdsNoCertificate();
    QVERIFY(writeFile(file("garbage.pem"), "not a certificate\n"));
    QTest::newRow("no_pem_at_all") << file("garbage.pem") << tunnelmessages::holdsNoCertificate();
    // Key and certificate are each usable but do not belong together, so both are found and the
    // comparison between them fails. The reason expected is OpenSSL's text.
    QVERIFY(writeFile(file("mismatch.pem"), readFile(file("stranger.key")) + readFile(file("client.pem"))));
    QTest::newRow("key_of_another_certificate") << file("mismatch.pem") << QStringLiteral("key values mismatch");
    // Nobody may be at a terminal to give a passphrase: the key is refused, not asked for.
    QByteArray encrypted;
    // Without an -out option the encrypted key goes to standard output, from which the helper
    // collects it.
    QVERIFY(openssl({"pkey", "-in", file("client.key"), "-aes256", "-passout", "pass:secret"}, &encrypted));
    QVERIFY(writeFile(file("encrypted.pem"), encrypted + readFile(file("client.pem"))));
    QTest::newRow("encrypted_key") << file("encrypted.pem") << tunnelmessages::privateKeyEncrypted();
}

void tst_Reachability::unusableClientCertificateIsToldBeforeConnecting()
{
    QFETCH(QString, certificate);
    QFETCH(QString, reason);
    // It listens but never accepts, so a connection made by the check would stay in the queue and
    // show at the end of the test.
    LoopbackSocket listener(8);
    QVERIFY(listener.port() > 0);

    QElapsedTimer clock;
    clock.start();
    const tunnel::ReachAnswer answer
        = platform::makeReachability()->check(QStringLiteral("127.0.0.1"), listener.port(), certificate);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!answer.reachable);
    // The refusal is Handshake although none was begun: the client's file is at fault, not the way
    // to the server.
    QCOMPARE(answer.refusal, Refusal::Handshake);
    QCOMPARE(answer.failure, tunnelmessages::clientCertificateUnusable(certificate, reason));
    QVERIFY(!waitReadable(listener.fd(), 100)); // no connection was made
}

void tst_Reachability::trustFollowsTheCertificateFile()
{
    // One check object, as a program keeps it: what it trusts follows the file named and the file's content.
    const QString bundle = file("bundle.pem");
    // The bundle starts with a certificate that did not sign the server's, so the first verdict
    // has to be a bad one.
    QVERIFY(writeFile(bundle, readFile(file("stranger.pem"))));
    const ScopedEnvironment trust("SSL_CERT_FILE", QFile::encodeName(bundle));
    const int port = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, port, {"-cert", file("localhost.pem"), "-key", file("localhost.key")}));
    const auto reachability = platform::makeReachability();
    // Each call makes a new connection through the same check object, so a change between two
    // calls can come from nothing but the variable or the file. If no certificate arrived, the
    // text carries the failure and the comparison shows it.
    const auto problem = [&] {
        const tunnel::ReachAnswer answer = reachability->check(QStringLiteral("localhost"), port, std::nullopt);
        return answer.server ? answer.server->problem : QStringLiteral("no certificate: ") + answer.failure;
    };

    QCOMPARE(problem(), QStringLiteral("unknown issuer"));
    qputenv("SSL_CERT_FILE", QFile::encodeName(file("ca.pem")));
    QCOMPARE(problem(), QString());
    // Going back to the first file shows that the trust loaded for ca.pem in between is not kept
    // for another name.
    qputenv("SSL_CERT_FILE", QFile::encodeName(bundle));
    QCOMPARE(problem(), QStringLiteral("unknown issuer"));
    // The variable stays as it is and the content alone changes, so trust remembered by file name
    // would still give "unknown issuer".
    QVERIFY(writeFile(bundle, readFile(file("ca.pem")))); // written anew under the same name
    QCOMPARE(problem(), QString());
    server.kill();
    server.waitForFinished();
}

void tst_Reachability::hashedFolderIsAskedFirst()
{
    // The system's own bundle stays in force (no SSL_CERT_FILE); the hashed folder is one of the test's.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const ScopedEnvironment noFile("SSL_CERT_FILE");
    const ScopedEnvironment hashed("SSL_CERT_DIR", QFile::encodeName(folder.path()));
    // OpenSSL finds an issuer in such a folder by a file named after the hash of its subject, with
    // a number counted from 0: the hash 1a2b3c4d gives 1a2b3c4d.0. The tool ends its output with a
    // newline, which trimmed() takes off.
    const auto placeHashed = [&folder](const QString& certificate) {
        QByteArray hash;
        return openssl({"x509", "-hash", "-noout", "-in", certificate}, &hash)
            && writeFile(folder.filePath(QString::fromLatin1(hash.trimmed()) + QStringLiteral(".0")),
                         readFile(certificate));
    };
    // The folder is not empty at the first check, but what it holds did not sign the server's
    // certificate.
    QVERIFY(placeHashed(file("stranger.pem")));
    const int port = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, port, {"-cert", file("localhost.pem"), "-key", file("localhost.key")}));
    // Made once and used for both verdicts, so the issuer added between them must be found by an
    // object that has already looked in the folder without success.
    const auto reachability = platform::makeReachability();
    const auto verdict = [&] {
        const tunnel::ReachAnswer answer = reachability->check(QStringLiteral("localhost"), port, std::nullopt);
        return answer.server ? (answer.server->verified ? QStringLiteral("verified") : answer.server->problem)
                             : QStringLiteral("no certificate: ") + answer.failure;
    };

    // Neither the folder nor the system's bundle knows the issuer: the bundle was asked too.
    QCOMPARE(verdict(), QStringLiteral("unknown issuer"));
    // The issuer in the folder, as the system's tools put it there: found on demand.
    QVERIFY(placeHashed(file("ca.pem")));
    QCOMPARE(verdict(), QStringLiteral("verified"));
    server.kill();
    server.waitForFinished();
}

void tst_Reachability::handshakeWithoutCertificateRequestDoesNotWait()
{
    // TLS 1.3, the default, and no session tickets: a server that asks for no certificate says nothing after
    // the handshake, and a check that waited for it would wait for nothing.
    const int port = ephemeralPort();
    QProcess server;
    // -num_tickets 0 takes away the one message such a server would still send, so a needless wait
    // would last its full length and show in the times.
    QVERIFY(startServer(server, port, {"-cert", file("self.pem"), "-key", file("self.key"), "-num_tickets", "0"}));
    const auto reachability = platform::makeReachability();
    std::vector<qint64> times;
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer clock;
        clock.start();
        const tunnel::ReachAnswer answer = reachability->check(QStringLiteral("127.0.0.1"), port, std::nullopt);
        times.push_back(clock.elapsed());
        // A check that fails early is quick as well, so a time counts just when the target was
        // reached.
        QVERIFY2(answer.reachable, qPrintable(answer.failure));
    }
    server.kill();
    server.waitForFinished();
    // Sorted, index 9 / 2 = 4 is the median, with four times on either side. Up to four runs
    // slowed by a busy machine do not fail the test.
    std::sort(times.begin(), times.end());
    // Far below the wait for a verdict that only a certificate request brings.
    QVERIFY2(times[times.size() / 2] < 100, qPrintable(QString::number(times[times.size() / 2])));
}

void tst_Reachability::verdictOnTheCertificateIsWaitedForBriefly_data()
{
    QTest::addColumn<QStringList>("options"); // of the server beside its certificate and the one it insists on
    QTest::addColumn<int>("atLeastMs");
    QTest::addColumn<int>("belowMs");
    // After a TLS 1.3 handshake with a certificate asked for, the server's session ticket says it took the
    // certificate; a server that sends none is taken to have accepted once a short wait is over, long
    // before the bound.
    QTest::newRow("session_ticket_ends_the_wait") << QStringList{} << 0 << 150;
    // At least 200 ms is more than the first row allows with its limit of 150, so no duration fits
    // both rows, and each proves its own way out of the wait.
    QTest::newRow("silence_ends_it_after_a_while") << QStringList{"-num_tickets", "0"} << 200 << 1500;
}

void tst_Reachability::verdictOnTheCertificateIsWaitedForBriefly()
{
    QFETCH(QStringList, options);
    QFETCH(int, atLeastMs);
    QFETCH(int, belowMs);
    const int port = ephemeralPort();
    QProcess server;
    // TLS 1.3 is forced because there the verdict can come after the client's handshake is done,
    // which is what makes the check wait.
    QVERIFY(startServer(server, port,
                        QStringList{"-cert", file("self.pem"), "-key", file("self.key"), "-Verify", "1",
                                    "-verify_return_error", "-CAfile", file("ca.pem"), "-tls1_3"}
                            + options));
    const auto reachability = platform::makeReachability();
    std::vector<qint64> times;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        // client-all.pem is signed by the authority the server insists on, so acceptance is the
        // right answer in both rows and just the time differs.
        const tunnel::ReachAnswer answer
            = reachability->check(QStringLiteral("127.0.0.1"), port, file("client-all.pem"));
        times.push_back(clock.elapsed());
        QVERIFY2(answer.reachable, qPrintable(answer.failure));
    }
    server.kill();
    server.waitForFinished();
    std::sort(times.begin(), times.end());
    // The middle one of three sorted times, so a single odd run in either direction has no effect.
    const qint64 median = times[1];
    QVERIFY2(median >= atLeastMs && median < belowMs, qPrintable(QString::number(median)));
}

void tst_Reachability::unansweredHandshakeEndsWithTheBound()
{
    // The connection is made by the kernel's queue; nobody ever answers the client's hello.
    LoopbackSocket listener(8);
    QVERIFY(listener.port() > 0);
    QElapsedTimer clock;
    clock.start();
    const tunnel::ReachAnswer answer
        = platform::makeReachability(1000ms)->check(QStringLiteral("127.0.0.1"), listener.port(), std::nullopt);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(!answer.reachable);
    QCOMPARE(answer.refusal, Refusal::Handshake);
    // This message speaks of the handshake because the TCP connection did come about;
    // fullAcceptQueueIsNoAnswerWithinTheBound covers the case where it did not.
    QCOMPARE(answer.failure, tunnelmessages::handshakeNotWithin(local(listener.port()), 1000));
    // With a bound of 1000 ms, 990 to 1999 pass. The lower limit shows that the check uses its
    // time and does not give up early; the upper one leaves room for a loaded machine.
    QVERIFY2(elapsed >= 990 && elapsed < 2000, qPrintable(QString::number(elapsed)));
}

void tst_Reachability::ipv6ListenerIsConnected()
{
    // LoopbackSocket speaks IPv4 alone, so this test sets up its own socket and has to close it by
    // hand.
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof address;
    // Without IPv6, either socket or bind fails. QSKIP leaves the function at once, so an open
    // descriptor is closed before it.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        if (fd >= 0)
            ::close(fd);
        QSKIP("this machine has no IPv6 loopback address");
    }
    // The address was bound with port 0, so the port has to be read back before the check can be
    // sent there.
    QVERIFY(::listen(fd, 8) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0);
    // Connected, as the wait for the handshake shows: the listener never answers.
    const int port = ntohs(address.sin6_port);
    // The wait here runs to its end each time, so the bound is kept short.
    const tunnel::ReachAnswer answer
        = platform::makeReachability(300ms)->check(QStringLiteral("::1"), port, std::nullopt);
    ::close(fd);
    // The address stands without brackets in the message: port 40000 gives "::1:40000".
    QCOMPARE(answer.failure, tunnelmessages::handshakeNotWithin(QStringLiteral("::1:%1").arg(port), 300));
}

void tst_Reachability::portWithoutListenerIsRefused()
{
    // Bound but not listening: the port stays ours and every connection to it is refused.
    LoopbackSocket closed;
    QVERIFY(closed.port() > 0);
    QElapsedTimer clock;
    clock.start();
    const tunnel::ReachAnswer answer
        = platform::makeReachability()->check(QStringLiteral("127.0.0.1"), closed.port(), std::nullopt);
    QVERIFY(!answer.reachable);
    QCOMPARE(answer.failure, refused(closed.port()));
    QCOMPARE(answer.refusal, Refusal::Unreachable);
    // The kernel refuses at once, so a longer time would mean that the check went on waiting or
    // trying after a final answer.
    QVERIFY(clock.elapsed() < 1000);
}

void tst_Reachability::unknownNameIsNotResolved_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("named");
    // The reserved top-level name never resolves, with or without a network.
    QTest::newRow("reserved_invalid_name")
        << QStringLiteral("no-such-host.invalid") << QStringLiteral("no-such-host.invalid");
    // An empty name would leave a gap in the message, so words stand in its place.
    QTest::newRow("empty_host") << QString() << QStringLiteral("an empty host name");
}

void tst_Reachability::unknownNameIsNotResolved()
{
    QFETCH(QString, host);
    QFETCH(QString, named);
    // Any valid port would do, since the name fails before a connection is tried.
    const tunnel::ReachAnswer answer = platform::makeReachability()->check(host, 443, std::nullopt);
    QVERIFY(!answer.reachable);
    QCOMPARE(answer.refusal, Refusal::Unreachable);
    const QString prefix = QStringLiteral("could not resolve %1: ").arg(named);
    // What follows the prefix is the resolver's own reason, which differs between systems, so it
    // is enough that there is one.
    QVERIFY2(answer.failure.startsWith(prefix) && answer.failure.size() > prefix.size(), qPrintable(answer.failure));
}

// A port is a 16-bit number. Cut down to that size, 65536 would become 0 and -443 would become
// 65093, a real port, so the check must look at the whole int before it converts it.
void tst_Reachability::numbersThatAreNoPortAreRefused_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -443;
    QTest::newRow("above_the_largest_port") << 65536;
}

void tst_Reachability::numbersThatAreNoPortAreRefused()
{
    QFETCH(int, port);
    const tunnel::ReachAnswer answer
        = platform::makeReachability()->check(QStringLiteral("127.0.0.1"), port, std::nullopt);
    QVERIFY(!answer.reachable);
    QCOMPARE(answer.failure, QStringLiteral("could not connect to 127.0.0.1:%1: there is no such TCP port").arg(port));
}

void tst_Reachability::fullAcceptQueueIsNoAnswerWithinTheBound()
{
    // A listener that never accepts, its queue filled by one connection: further handshakes go unanswered,
    // as they do towards a server behind a firewall that drops them.
    LoopbackSocket listener(0);
    QVERIFY(listener.port() > 0);
    // Even with a backlog of 0 Linux lets one connection wait, and the queue is full from then on.
    // The filler must stay open until the check is done.
    const int filler = connectTo(listener.port());
    QVERIFY(filler >= 0);
    // connect can return before the listener's side has the connection in its queue. Without this
    // wait the check might take the one free place and be connected.
    QVERIFY(waitReadable(listener.fd(), 1000)); // the filler sits in the queue

    QElapsedTimer clock;
    clock.start();
    const tunnel::ReachAnswer answer
        = platform::makeReachability(1000ms)->check(QStringLiteral("127.0.0.1"), listener.port(), std::nullopt);
    const qint64 elapsed = clock.elapsed();
    ::close(filler);
    QVERIFY(!answer.reachable);
    // The bound of 1000 ms is told as "1 second". There is no talk of a handshake here, as the TCP
    // connection itself was never made.
    QCOMPARE(answer.failure, QStringLiteral("no answer from 127.0.0.1:%1 within 1 second").arg(listener.port()));
    QVERIFY2(elapsed >= 990 && elapsed < 2000, qPrintable(QString::number(elapsed)));
}

QTEST_GUILESS_MAIN(tst_Reachability)
#include "tst_reachability.moc"
