#include "ShellFixture.h"
#include "TlsServer.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// The process holding the socket with this inode, or 0.
pid_t socketOwner(const QByteArray& inode)
{
    const QByteArray link = "socket:[" + inode + ']';
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fdFolder).entryList(QDir::Files | QDir::System)) {
            char target[64] = {};
            const QByteArray path = QFile::encodeName(fdFolder + QLatin1Char('/') + fd);
            const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
            if (n > 0 && QByteArray(target, n) == link)
                return pid;
        }
    }
    return 0;
}

// Marks the tunnels this test starts: they inherit the test's environment, other programs' tunnels do not.
const QByteArray runMarkName = "DRAVEL_E2E_RUN";
QByteArray runMark()
{
    return runMarkName + '=' + QByteArray::number(QCoreApplication::applicationPid());
}

// The tunnels of this run listening on `port`, on any address: processes that hold such a listening
// socket, run stunnel itself and carry this run's mark. Other programs may listen there as well.
QList<pid_t> ourTunnels(int port)
{
    QList<pid_t> found;
    for (const QString& table : {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        for (const Listener& listener : listeners(table, port)) {
            const pid_t pid = socketOwner(listener.inode);
            const QByteArray program = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0').value(0);
            const QByteArray name = program.mid(program.lastIndexOf('/') + 1);
            const QList<QByteArray> environment = readFile(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0');
            if (pid > 0 && (name == "stunnel4" || name == "stunnel") && environment.contains(runMark()))
                found.append(pid);
        }
    }
    return found;
}

// Stops this run's tunnel daemons on the port and waits until they have gone.
void stopOurTunnels(int port)
{
    for (const pid_t pid : ourTunnels(port)) {
        ::kill(pid, SIGTERM);
        QDeadlineTimer deadline(5000);
        while (QFile::exists(QStringLiteral("/proc/%1").arg(pid)) && !deadline.hasExpired())
            QThread::msleep(10);
    }
}

// Stops this run's tunnel daemon on the port when the test ends, however it ends.
struct TunnelDaemonStopper
{
    int port;
    ~TunnelDaemonStopper() { stopOurTunnels(port); }
};

} // namespace

class tst_TunnelEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void pageArrivesThroughLoopbackTunnel();
    void clientCertificateIsPresentedWhenTicked();
    void unreachableTargetStartsNoTunnel();

private:
    // The ports the windows of a case chose: nothing may listen there once the case is over.
    QList<int> tunnelPorts_;
};

void tst_TunnelEndToEnd::initTestCase()
{
    qputenv(runMarkName.constData(), runMark().mid(runMarkName.size() + 1));
}

void tst_TunnelEndToEnd::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
    const QList<int> ports = std::exchange(tunnelPorts_, {});
    for (const int port : ports) {
        const bool gone = QTest::qWaitFor([port] { return ourTunnels(port).isEmpty(); }, 5000);
        stopOurTunnels(port); // one that came up late goes as well
        QVERIFY2(gone, "a tunnel was left running");
    }
}

void tst_TunnelEndToEnd::cleanupTestCase()
{
    for (int port = 1030; port <= 1230; ++port)
        stopOurTunnels(port);
}

void tst_TunnelEndToEnd::pageArrivesThroughLoopbackTunnel()
{
    QTemporaryDir certificates;
    const QString certificate = certificates.filePath(QStringLiteral("server.pem"));
    const QString key = certificates.filePath(QStringLiteral("server.key"));
    QVERIFY(makeCertificate(QStringLiteral("/CN=localhost"), certificate, key));
    const int serverPort = ephemeralPort();
    QVERIFY(serverPort > 1230);
    QProcess server;
    QVERIFY(startServer(server, serverPort, {"-cert", certificate, "-key", key}));

    ShellFixture f(Deliverable::Program, {}, TargetCheck::Real);
    QVERIFY(QFile::link(QStringLiteral(STUNNEL3_PROGRAM), f.folders.stunnelPath()));
    f.window->show();
    QVERIFY2(f.window->startStunnel(QStringLiteral("127.0.0.1"), serverPort), qPrintable(f.window->lastError));
    // The window's port, or the next free one when another program took it meanwhile.
    const int port = f.window->listenPort;
    QVERIFY2(port >= 1030 && port <= 1230, qPrintable(QString::number(port)));
    tunnelPorts_ << port;
    TunnelDaemonStopper stopper{port};

    const QByteArray page = exchange(port, "GET / HTTP/1.0\r\n\r\n");
    QVERIFY2(page.contains("s_server"), page.constData());

    // Only the loopback address listens: nobody else can use the tunnel and its certificate.
    const QList<Listener> tunnel = listeners(QStringLiteral("/proc/net/tcp"), port);
    QCOMPARE(tunnel.size(), 1);
    QCOMPARE(tunnel.first().localAddress, "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0'));
    QVERIFY(listeners(QStringLiteral("/proc/net/tcp6"), port).isEmpty());

    f.window->close();
    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelEndToEnd::clientCertificateIsPresentedWhenTicked()
{
    QTemporaryDir files;
    const QString serverCert = files.filePath(QStringLiteral("server.pem"));
    const QString serverKey = files.filePath(QStringLiteral("server.key"));
    const QString clientCert = files.filePath(QStringLiteral("client.crt"));
    const QString clientKey = files.filePath(QStringLiteral("client.key"));
    QVERIFY(makeCertificate(QStringLiteral("/CN=localhost"), serverCert, serverKey));
    QVERIFY(makeCertificate(QStringLiteral("/CN=client"), clientCert, clientKey));
    // The certificate box takes one .pem holding the key and the certificate.
    const QString clientPem = files.filePath(QStringLiteral("My Client.PEM"));
    {
        QFile pem(clientPem);
        QVERIFY(pem.open(QIODevice::WriteOnly));
        pem.write(readFile(clientKey) + readFile(clientCert));
    }

    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, serverPort,
                        {"-cert", serverCert, "-key", serverKey, "-Verify", "1", "-CAfile", clientCert}));

    ShellFixture f(Deliverable::Program, {}, TargetCheck::Real);
    QVERIFY(QFile::link(QStringLiteral(STUNNEL3_PROGRAM), f.folders.stunnelPath()));
    const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(serverPort);

    // With the certificate dropped and the box ticked the server lets the request in.
    f.window->show();
    const int first = f.window->listenPort;
    tunnelPorts_ << first;
    TunnelDaemonStopper firstStopper{first};
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(clientPem)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.window->form()->txtCert, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.window->form()->txtCert, &drop);
    QVERIFY2(f.messages.shown.isEmpty(), f.messages.shown.isEmpty() ? "" : qPrintable(f.messages.shown[0].text));
    QCOMPARE(f.window->form()->txtCert->text(), clientPem);
    f.window->form()->chkClientCert->setChecked(true);
    f.window->form()->setUrlText(url);
    f.window->form()->cmdDone->click();
    QVERIFY2(f.messages.shown.isEmpty(), f.messages.shown.isEmpty() ? "" : qPrintable(f.messages.shown[0].text));
    // The port the tunnel took: the window's own, or the next free one when another program took that.
    const int used = f.window->listenPort;
    tunnelPorts_ << used;
    TunnelDaemonStopper usedStopper{used};
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:%1/").arg(used));
    const QByteArray page = exchange(used, "GET / HTTP/1.0\r\n\r\n");
    QVERIFY2(page.contains("s_server"), page.constData());

    // Without it the check's handshake is refused, and no tunnel starts. The first tunnel still holds its
    // port, so this showing takes another.
    f.window->show();
    const int second = f.window->listenPort;
    QVERIFY(second != first && second >= 1030 && second <= 1230);
    tunnelPorts_ << second;
    TunnelDaemonStopper secondStopper{second};
    QVERIFY(f.window->form()->chkClientCert->isChecked()); // restored from the first showing
    f.window->form()->chkClientCert->setChecked(false);
    f.window->form()->setUrlText(url);
    f.window->form()->cmdDone->click();
    const platform::Message required{
        QStringLiteral("Stunnel startup failed:\r\n\r\n127.0.0.1:%1 requires a client "
                       "certificate: tick \"Use Specific Client Cert\" and drag and "
                       "drop the .pem file into the box beside it, or double-click the box to choose one")
            .arg(serverPort),
        platform::MessageIcon::Warning,
        {}};
    QCOMPARE(f.messages.shown, QList<platform::Message>{required});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:%1/").arg(used));
    QVERIFY(ourTunnels(second).isEmpty());
    f.window->close();

    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelEndToEnd::unreachableTargetStartsNoTunnel()
{
    // Bound but never listening: the port stays the test's, and every connection to it is refused.
    const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QVERIFY(::bind(closed, reinterpret_cast<sockaddr*>(&address), size) == 0);
    QVERIFY(::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &size) == 0);
    const int closedPort = ntohs(address.sin_port);
    const QString before = QStringLiteral("clipboard before Done");
    QGuiApplication::clipboard()->setText(before);

    ShellFixture f(Deliverable::Program, {}, TargetCheck::Real);
    QVERIFY(QFile::link(QStringLiteral(STUNNEL3_PROGRAM), f.folders.stunnelPath()));
    f.window->show();
    const int port = f.window->listenPort;
    tunnelPorts_ << port;
    TunnelDaemonStopper stopper{port};
    f.window->form()->setUrlText(QStringLiteral("https://127.0.0.1:%1/x").arg(closedPort));
    f.window->form()->cmdDone->click();
    ::close(closed);

    const QString failure = QStringLiteral("could not connect to 127.0.0.1:%1: %2")
                                .arg(closedPort)
                                .arg(QString::fromLocal8Bit(std::strerror(ECONNREFUSED)));
    QCOMPARE(f.window->lastError, failure);
    const platform::Message launchFailed{
        QStringLiteral("Stunnel startup failed:\r\n\r\n") + failure, platform::MessageIcon::Warning, {}};
    QCOMPARE(f.messages.shown, QList<platform::Message>{launchFailed});
    QVERIFY(f.window->form()); // still open
    QCOMPARE(QGuiApplication::clipboard()->text(), before);
    // No tunnel came up, not even a moment later.
    QTest::qWait(300);
    QVERIFY(ourTunnels(port).isEmpty());
    f.window->close();
}

QTEST_MAIN(tst_TunnelEndToEnd)
#include "tst_tunnel_e2e.moc"
