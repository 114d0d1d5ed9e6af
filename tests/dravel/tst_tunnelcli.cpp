#include "PortHolder.h"
#include "ShellFixture.h"
#include "TestFolders.h"
#include "TlsServer.h"
#include "platform/ProcessEnding.h"
#include "platform/ProcessIdentity.h"
#include "platform/linux/ListeningSockets.h"
#include "platform/linux/ProcessTable.h"
#include "window/ShellForm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// The real program, from its program folder (where the build links the real stunnel), with the
// test's per-user folders and no display.
Run dravel(const QStringList& arguments)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(DRAVEL_PROGRAM), arguments);
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        return {};
    }
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            QString::fromLocal8Bit(program.readAllStandardOutput()),
            QString::fromLocal8Bit(program.readAllStandardError())};
}

// The listen port of a printed local address "http://127.0.0.1:PORT/...".
int portOf(const QString& address)
{
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+)/")).match(address);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Stops, through the record, every tunnel started while it lived: those are in the record of the
// per-user folders in force, so nobody else's tunnel is touched.
struct StopRecordedTunnels
{
    ~StopRecordedTunnels() { dravel({QStringLiteral("--stop-all")}); }
};

// Fresh per-user folders for one case, whose tunnels are stopped before the folders go.
struct CaseFolders : TestFolders, StopRecordedTunnels
{
};

} // namespace

class tst_TunnelCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void tunnelCarriesAGetThenStopFreesItsPort();
    void unrecordedTunnelIsReportedAndStillHandedOut();
    void clientCertificateGoesWithCert();
    void windowTunnelIsListed();
    void foreignListenerSurvivesStop();

private:
    QTemporaryDir files_;
    QString serverCert_, serverKey_, clientPem_;
};

void tst_TunnelCommandLine::initTestCase()
{
    serverCert_ = files_.filePath(QStringLiteral("server.pem"));
    serverKey_ = files_.filePath(QStringLiteral("server.key"));
    QVERIFY(makeCertificate(QStringLiteral("/CN=localhost"), serverCert_, serverKey_));
    const QString clientCert = files_.filePath(QStringLiteral("client.crt"));
    const QString clientKey = files_.filePath(QStringLiteral("client.key"));
    QVERIFY(makeCertificate(QStringLiteral("/CN=client"), clientCert, clientKey));
    clientPem_ = files_.filePath(QStringLiteral("client.pem"));
    QFile pem(clientPem_);
    QVERIFY(pem.open(QIODevice::WriteOnly));
    pem.write(readFile(clientKey) + readFile(clientCert));
}

void tst_TunnelCommandLine::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // the start of standard error

    const int closed = ephemeralPort(); // bound and closed again: nothing listens there
    QTest::newRow("closed_target_port")
        << QStringList{"--tunnel", QStringLiteral("https://127.0.0.1:%1/x").arg(closed)} << 1
        << QStringLiteral("Stunnel startup failed:\n\ncould not connect to 127.0.0.1:%1: Connection refused\n")
               .arg(closed);
    QTest::newRow("port_out_of_range") << QStringList{"--tunnel", "https://example.test:99999/"} << 1
                                       << QStringLiteral("invalid port: 99999\n");
    QTest::newRow("empty_address") << QStringList{"--tunnel", ""} << 1
                                   << QStringLiteral("Please entrer a url or close the window\n");
    QTest::newRow("missing_certificate")
        << QStringList{"--tunnel", "https://example.test/", "--cert", "/nonexistent/client.pem"} << 1
        << QStringLiteral(
               "Client Cert not found please drag and drop the cert you want to use into the textbox below\n");
    QTest::newRow("cert_without_tunnel") << QStringList{"--cert", "client.pem"} << 2
                                         << QStringLiteral("Dravel: --cert needs --tunnel.");
    QTest::newRow("stop_of_no_port") << QStringList{"--stop", "abc"} << 2
                                     << QStringLiteral("\"abc\" is not a port number (1 to 65535).");
    QTest::newRow("tunnel_and_list_together") << QStringList{"--tunnel", "https://example.test/", "--list"} << 2
                                              << QStringLiteral("Dravel: --tunnel and --list cannot be used together.");
}

void tst_TunnelCommandLine::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    CaseFolders folders;
    const Run run = dravel(arguments);
    QCOMPARE(run.status, status);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith(message), qPrintable(run.err));
    // Nothing was started: the record is empty.
    QCOMPARE(dravel({QStringLiteral("--list"), QStringLiteral("--json")}).out, QStringLiteral("[]\n"));
}

void tst_TunnelCommandLine::tunnelCarriesAGetThenStopFreesItsPort()
{
    CaseFolders folders;
    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, serverPort, {"-cert", serverCert_, "-key", serverKey_}));

    const Run tunnel
        = dravel({QStringLiteral("--tunnel"), QStringLiteral("https://127.0.0.1:%1/search?q=a&b=2").arg(serverPort)});
    QVERIFY2(tunnel.status == 0, qPrintable(tunnel.err));
    const int port = portOf(tunnel.out);
    QVERIFY2(port >= 1030 && port <= 1230, qPrintable(tunnel.out));
    QCOMPARE(tunnel.out, QStringLiteral("http://127.0.0.1:%1/search?q=a&b=2\n").arg(port));
    // Listening before the program returned.
    QVERIFY(exchange(port, "GET / HTTP/1.0\r\n\r\n").contains("s_server"));

    const Run listed = dravel({QStringLiteral("--list"), QStringLiteral("--json")});
    QCOMPARE(listed.status, 0);
    const QJsonArray entries = QJsonDocument::fromJson(listed.out.toUtf8()).array();
    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.first().toObject();
    QCOMPARE(entry.value(QStringLiteral("listenPort")).toInt(), port);
    QCOMPARE(entry.value(QStringLiteral("targetPort")).toInt(), serverPort);
    QCOMPARE(entry.value(QStringLiteral("startedBy")).toString(), QStringLiteral("Dravel --tunnel"));
    QVERIFY(entry.value(QStringLiteral("certificate")).isNull());

    const Run stopped = dravel({QStringLiteral("--stop"), QString::number(port)});
    QCOMPARE(stopped.status, 0);
    QVERIFY2(stopped.out.contains(QString::number(port)), qPrintable(stopped.out));
    QVERIFY(listeners(QStringLiteral("/proc/net/tcp"), port).isEmpty());
    QCOMPARE(dravel({QStringLiteral("--list")}).out, QStringLiteral("No tunnel is running.\n"));

    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::unrecordedTunnelIsReportedAndStillHandedOut()
{
    CaseFolders folders;
    const QString recordFolder = folders.runtimeFolder() + QStringLiteral("/dravel");
    QFile inTheWay(recordFolder);
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, serverPort, {"-cert", serverCert_, "-key", serverKey_}));

    const Run tunnel = dravel({QStringLiteral("--tunnel"), QStringLiteral("https://127.0.0.1:%1/x").arg(serverPort)});
    const int port = portOf(tunnel.out);
    // Not in the record, so --stop-all cannot end it: it goes by the process that holds its listener.
    const auto stopListener = qScopeGuard([port] {
        if (port == 0)
            return;
        const auto sockets = platform::loopbackListeners(static_cast<uint16_t>(port));
        for (const int64_t pid : platform::processIds())
            for (const platform::ListeningSocket& socket : sockets.value_or(std::vector<platform::ListeningSocket>{}))
                if (platform::holdsSocket(pid, socket.inode))
                    if (const auto identity = platform::processIdentity(pid))
                        platform::endProcess(*identity, std::chrono::seconds(2));
    });
    QCOMPARE(tunnel.status, 3);
    QCOMPARE(tunnel.out, QStringLiteral("http://127.0.0.1:%1/x\n").arg(port));
    QCOMPARE(tunnel.err,
             QStringLiteral("warning: The tunnel runs, but it could not be recorded, so the list and stop commands do "
                            "not see it: the tunnel record cannot be kept: %1 is not a folder\n")
                 .arg(recordFolder));
    QVERIFY(exchange(port, "GET / HTTP/1.0\r\n\r\n").contains("s_server"));

    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::clientCertificateGoesWithCert()
{
    CaseFolders folders;
    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, serverPort,
                        {"-cert", serverCert_, "-key", serverKey_, "-Verify", "1", "-CAfile", clientPem_}));
    const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(serverPort);

    const Run with = dravel({QStringLiteral("--tunnel"), url, QStringLiteral("--cert"), clientPem_});
    QVERIFY2(with.status == 0, qPrintable(with.err));
    QVERIFY(exchange(portOf(with.out), "GET / HTTP/1.0\r\n\r\n").contains("s_server"));

    // Without it the check's handshake is refused, and no tunnel starts.
    const Run without = dravel({QStringLiteral("--tunnel"), url});
    QCOMPARE(without.status, 1);
    QCOMPARE(without.out, QString());
    QCOMPARE(without.err,
             QStringLiteral("Stunnel startup failed:\n\n127.0.0.1:%1 requires a client certificate\n").arg(serverPort));

    const Run listed = dravel({QStringLiteral("--list")});
    QVERIFY2(listed.out.contains(
                 QStringLiteral("port %1 -> 127.0.0.1:%2, certificate: yes").arg(portOf(with.out)).arg(serverPort)),
             qPrintable(listed.out));
    QVERIFY2(!listed.out.contains(QStringLiteral("certificate: no")), qPrintable(listed.out));

    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::windowTunnelIsListed()
{
    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, serverPort, {"-cert", serverCert_, "-key", serverKey_}));

    ShellFixture f(Deliverable::Program, {}, TargetCheck::Real);
    const StopRecordedTunnels stopper;
    QVERIFY(QFile::link(QStringLiteral(STUNNEL3_PROGRAM), f.folders.stunnelPath()));
    f.window->show();
    f.window->form()->setUrlText(QStringLiteral("https://127.0.0.1:%1/").arg(serverPort));
    f.window->form()->cmdDone->click();
    QVERIFY2(f.messages.shown.isEmpty(), f.messages.shown.isEmpty() ? "" : qPrintable(f.messages.shown[0].text));

    const Run listed = dravel({QStringLiteral("--list")});
    QCOMPARE(listed.status, 0);
    QVERIFY2(listed.out.startsWith(QStringLiteral("port %1 -> 127.0.0.1:%2, certificate: no, process ")
                                       .arg(f.window->listenPort)
                                       .arg(serverPort)),
             qPrintable(listed.out));
    QVERIFY2(listed.out.endsWith(QStringLiteral("(Dravel)\n")), qPrintable(listed.out));

    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::foreignListenerSurvivesStop()
{
    CaseFolders folders;
    // Another program's listener in the tunnels' range: here, this test's own socket.
    PortHolder foreign;
    int port = 1030;
    while (port <= 1230 && !foreign.hold(port))
        ++port;
    QVERIFY2(port <= 1230, "every port of the range is taken");

    const Run stop = dravel({QStringLiteral("--stop"), QString::number(port)});
    QCOMPARE(stop.status, 1);
    QVERIFY2(stop.err.contains(QString::number(port)), qPrintable(stop.err));
    QCOMPARE(dravel({QStringLiteral("--stop-all")}).status, 0);
    QCOMPARE(listeners(QStringLiteral("/proc/net/tcp"), port).size(), 1);
}

QTEST_MAIN(tst_TunnelCommandLine)
#include "tst_tunnelcli.moc"
