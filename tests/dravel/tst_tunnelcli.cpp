/*
 * Checks the command line of the tunnel program from the outside: the cases run the real
 * executable and judge it by its exit status, its output, the sockets in /proc and the tunnel's
 * own answers. A typical case sets up fresh per-user folders, starts a TLS server on a free port,
 * asks for a tunnel to it through dravel(), takes the local port out of the printed address with
 * portOf() and sends a plain HTTP request there. The certificates that the cases share are made
 * once, in initTestCase(). The folders have to be in force before the program starts and must
 * outlive its tunnels, because the record that the stop commands work from lies in them.
 */
#include "PortHolder.h"
#include "ScopedEnvironment.h"
#include "ShellFixture.h"
#include "TestFolders.h"
#include "TlsServer.h"
#include "platform/ProcessEnding.h"
#include "platform/ProcessIdentity.h"
#include "platform/linux/ListeningSockets.h"
#include "platform/linux/ProcessTable.h"
#include "window/ShellForm.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// What one run of the program left behind. The status stays -1 when the program did not start, did
// not end in time or was ended by a signal; no case expects -1, so these failures cannot pass for
// a result.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// The real program, from its program folder (where the build links the real stunnel), with the
// test's per-user folders and no display.
Run dravel(const QStringList& arguments, const QString& workingFolder = {})
{
    // An empty folder leaves the program in the test's own working folder.
    QProcess program;
    program.setWorkingDirectory(workingFolder);
    // Taken afresh on each call, so that variables a case has set by then, such as SSL_CERT_FILE
    // or OUT, reach the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program must not see the display or the platform plugin that the test run itself may
    // have been given: windowTunnelIsListed needs a window in this process, the command line must
    // do without.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(DRAVEL_PROGRAM), arguments);
    // Also false when the program could not be started; kill() then has nothing to do. The second
    // wait collects the killed process before the QProcess goes.
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        return {};
    }
    // After a signal the exit code has no meaning, so it is replaced by -1.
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

// Runs the real tool; false when it fails.
bool openssl(const QStringList& arguments)
{
    // The wait comes first in the condition: it is false for a tool that is not installed or still
    // runs after 30 seconds, and the exit status and code mean something only once the tool has
    // ended.
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("openssl"), arguments);
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// A test authority of its own, and certificates it issues for an IP address.
struct TestAuthority
{
    // Makes the key and the self-signed certificate at once, and leaves the outcome in `made`, as
    // a constructor has no result to return.
    explicit TestAuthority(const QTemporaryDir& folder)
        : folder_(folder)
        , certificate(folder.filePath(QStringLiteral("authority.pem")))
        , key_(folder.filePath(QStringLiteral("authority.key")))
    {
        // -nodes leaves the key unencrypted, so the tool asks for no passphrase, which nobody
        // could type here. The two extensions mark the certificate as an authority that may sign
        // others; verifying what it issues depends on them. serverVerification() compares the
        // subject given here with the issuer that the program prints.
        made = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", key_, "-out", certificate, "-days", "2", "-subj", "/CN=Dravel Test Authority",
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
    }

    // Issues a certificate for `ip` as `name`.pem and `name`.key; false when the tool failed.
    bool issue(const QString& name, const QString& ip) const
    {
        // The files of one certificate share the stem `name`: "first" leads to first.csr,
        // first.ext, first.key and first.pem. Issuing twice under one name would overwrite the
        // earlier files.
        const QString request = folder_.filePath(name + QStringLiteral(".csr"));
        const QString extensions = folder_.filePath(name + QStringLiteral(".ext"));
        QFile file(extensions);
        if (!file.open(QIODevice::WriteOnly) || file.write("subjectAltName=IP:" + ip.toLatin1() + "\n") <= 0)
            return false;
        // Closed before the tool runs, because the line may still be in the buffer of the QFile
        // and openssl would then read an empty file.
        file.close();
        // Two steps, the second only if the first worked: make a key with a signing request, then
        // sign the request with the authority's key while adding the address. -CAcreateserial
        // makes the authority's serial number file when there is none yet, so the first call needs
        // no preparation.
        return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                        folder_.filePath(name + QStringLiteral(".key")), "-out", request, "-subj", "/CN=" + name})
            && openssl({"x509", "-req", "-in", request, "-CA", certificate, "-CAkey", key_, "-CAcreateserial", "-days",
                        "2", "-extfile", extensions, "-out", folder_.filePath(name + QStringLiteral(".pem"))});
    }

    // A reference, not a copy: the folder has to be declared before the authority and outlive it,
    // since issue() writes there.
    const QTemporaryDir& folder_;
    QString certificate;
    QString key_;
    // issue() does not look at this, so callers test it first.
    bool made = false;
};

// Stops, through the record, every tunnel started while it lived: those are in the record of the
// per-user folders in force, so nobody else's tunnel is touched.
struct StopRecordedTunnels
{
    // Starts the program once more, so the per-user folders must still be in force when this
    // object goes. The result is ignored: having nothing left to stop is fine, and a destructor
    // has no test case to fail.
    ~StopRecordedTunnels() { dravel({QStringLiteral("--stop-all")}); }
};

// Fresh per-user folders for one case, whose tunnels are stopped before the folders go.
struct CaseFolders : TestFolders, StopRecordedTunnels
{
};

} // namespace

// The cases share files_ and the three paths into it, which initTestCase() fills and the cases
// only read. Everything else, from the server to the folders, is local to a case, so its tunnels
// are gone before the next case starts. The slots ending in _data supply the rows of the slot
// named before that ending.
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
    void launchesAtOnceAllSucceed();
    void serverVerification_data();
    void serverVerification();
    void commandRunsWithTheAddress_data();
    void commandRunsWithTheAddress();
    void termWhileTheCommandRunsStopsAll();
    void reuseHandsOutTheSameTunnel();

private:
    // Removed together with the certificates when the test object goes, thus after the last case.
    QTemporaryDir files_;
    QString serverCert_, serverKey_, clientPem_;
};

void tst_TunnelCommandLine::initTestCase()
{
    // The subject CN=localhost comes back in windowTunnelIsListed(), which expects the list to
    // name this server as self-signed.
    serverCert_ = files_.filePath(QStringLiteral("server.pem"));
    serverKey_ = files_.filePath(QStringLiteral("server.key"));
    QVERIFY(makeCertificate(QStringLiteral("/CN=localhost"), serverCert_, serverKey_));
    const QString clientCert = files_.filePath(QStringLiteral("client.crt"));
    const QString clientKey = files_.filePath(QStringLiteral("client.key"));
    QVERIFY(makeCertificate(QStringLiteral("/CN=client"), clientCert, clientKey));
    clientPem_ = files_.filePath(QStringLiteral("client.pem"));
    QFile pem(clientPem_);
    QVERIFY(pem.open(QIODevice::WriteOnly));
    // Key and certificate in one file, the form in which the cases hand it to --cert. The same
    // file is the server's -CAfile in clientCertificateGoesWithCert(). The QFile closes, and so
    // writes out its buffer, at the end of this function, before any case reads the file.
    pem.write(readFile(clientKey) + readFile(clientCert));
}

void tst_TunnelCommandLine::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The rows keep two kinds of failure apart: 2 for options or values that are misused, 1 for a
    // well-formed request that cannot be met, such as an address with a bad port or a file that
    // does not exist.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // all of standard error when it ends a line, else its start

    const int closed = ephemeralPort(); // bound and closed again: nothing listens there
    QTest::newRow("closed_target_port")
        << QStringList{"--tunnel", QStringLiteral("https://127.0.0.1:%1/x").arg(closed)} << 1
        << QStringLiteral("Dravel: could not connect to 127.0.0.1:%1: Connection refused\n").arg(closed);
    // The command would end with 0 if it ran. The row expects the same status and message as
    // without a command, so a tunnel that fails must keep the command from deciding the status.
    QTest::newRow("closed_target_port_with_a_command")
        << QStringList{"--tunnel", QStringLiteral("https://127.0.0.1:%1/x").arg(closed), "--", "true"} << 1
        << QStringLiteral("Dravel: could not connect to 127.0.0.1:%1: Connection refused\n").arg(closed);
    QTest::newRow("port_out_of_range") << QStringList{"--tunnel", "https://example.test:99999/"} << 1
                                       << QStringLiteral("Dravel: invalid port: 99999\n");
    QTest::newRow("empty_address") << QStringList{"--tunnel", ""} << 1
                                   << QStringLiteral("Dravel: Please entrer a url or close the window\n");
    QTest::newRow("missing_certificate")
        << QStringList{"--tunnel", "https://example.test/", "--cert", "/nonexistent/client.pem"} << 1
        << QStringLiteral("Dravel: the client certificate \"/nonexistent/client.pem\" given with --cert is not a file "
                          "that exists\n");
    // The message has no line end, so refusals() compares just the start of standard error and
    // leaves open what follows the sentence.
    QTest::newRow("cert_without_tunnel") << QStringList{"--cert", "client.pem"} << 2
                                         << QStringLiteral("Dravel: --cert needs --tunnel.");
    QTest::newRow("stop_of_no_port") << QStringList{"--stop", "abc"} << 2
                                     << QStringLiteral("Dravel: \"abc\" is not a port number (1 to 65535)\n");
    // "1," is split at the comma into "1" and an empty part, and the message quotes the empty
    // part. Nothing is said of ports 1 and 2, which have no tunnel either: one bad value refuses
    // the whole line before any port is tried.
    QTest::newRow("stop_of_no_port_among_several")
        << QStringList{"--stop", "1,", "--stop", "2"} << 2
        << QStringLiteral("Dravel: \"\" is not a port number (1 to 65535)\n");
    // The first port without a tunnel does not end the work: the second is tried as well and gets
    // a line of its own.
    QTest::newRow("stop_of_unrecorded_ports")
        << QStringList{"--stop", "1,2"} << 1
        << QStringLiteral("Dravel: no recorded tunnel runs on port 1\nDravel: no recorded tunnel runs on port 2\n");
    QTest::newRow("tunnel_and_list_together") << QStringList{"--tunnel", "https://example.test/", "--list"} << 2
                                              << QStringLiteral("Dravel: --tunnel and --list cannot be used together.");
    QTest::newRow("command_without_tunnel")
        << QStringList{"--list", "--", "true"} << 2 << QStringLiteral("Dravel: -- COMMAND needs --tunnel.");
    // Only the words after the dashes form the command, so "true" is refused before them and
    // accepted after them.
    QTest::newRow("argument_before_the_dashes")
        << QStringList{"--tunnel", "https://example.test/", "true", "--", "true"} << 2
        << QStringLiteral("Dravel: Unexpected argument 'true'.");
    QTest::newRow("dashes_without_a_command") << QStringList{"--tunnel", "https://example.test/", "--"} << 2
                                              << QStringLiteral("Dravel: -- needs a COMMAND after it.");
    QTest::newRow("reuse_without_tunnel")
        << QStringList{"--reuse"} << 2 << QStringLiteral("Dravel: --reuse needs --tunnel.");
}

void tst_TunnelCommandLine::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    // Bases are destroyed in reverse order, so StopRecordedTunnels runs --stop-all while the
    // folders of TestFolders are still there. Were a row to start a tunnel by mistake, it would
    // end with the case.
    CaseFolders folders;
    const Run run = dravel(arguments);
    QCOMPARE(run.status, status);
    // A refusal writes nothing to standard output: a script that reads the address from there gets
    // an empty string, not an error text.
    QCOMPARE(run.out, QString());
    if (message.endsWith(QLatin1Char('\n')))
        QCOMPARE(run.err, message);
    else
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

    // The query holds an ampersand on purpose. The arguments go to the program as a list with no
    // shell between, so it arrives unharmed and must come back unchanged in the printed address.
    const Run tunnel
        = dravel({QStringLiteral("--tunnel"), QStringLiteral("https://127.0.0.1:%1/search?q=a&b=2").arg(serverPort)});
    QVERIFY2(tunnel.status == 0, qPrintable(tunnel.err));
    const int port = portOf(tunnel.out);
    // The range that tunnels listen in; foreignListenerSurvivesStop() looks for a free port within
    // the same bounds.
    QVERIFY2(port >= 1030 && port <= 1230, qPrintable(tunnel.out));
    QCOMPARE(tunnel.out, QStringLiteral("http://127.0.0.1:%1/search?q=a&b=2\n").arg(port));
    // Listening before the program returned.
    QVERIFY(exchange(port, "GET / HTTP/1.0\r\n\r\n").contains("s_server"));

    // The JSON form lets each field be compared by itself, whatever the order or the wording of
    // the text form.
    const Run listed = dravel({QStringLiteral("--list"), QStringLiteral("--json")});
    QCOMPARE(listed.status, 0);
    const QJsonArray entries = QJsonDocument::fromJson(listed.out.toUtf8()).array();
    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.first().toObject();
    QCOMPARE(entry.value(QStringLiteral("listenPort")).toInt(), port);
    QCOMPARE(entry.value(QStringLiteral("targetPort")).toInt(), serverPort);
    QCOMPARE(entry.value(QStringLiteral("startedBy")).toString(), QStringLiteral("Dravel --tunnel"));
    QCOMPARE(entry.value(QStringLiteral("address")).toString(), QStringLiteral("http://127.0.0.1:%1/").arg(port));
    // No --cert was given. The key must be present with the value null: for a key that is absent,
    // value() gives an undefined value, for which isNull() is false.
    QVERIFY(entry.value(QStringLiteral("certificate")).isNull());

    const Run stopped = dravel({QStringLiteral("--stop"), QString::number(port)});
    QCOMPARE(stopped.status, 0);
    QVERIFY2(stopped.out.contains(QString::number(port)), qPrintable(stopped.out));
    // Looked up in the kernel's table of sockets, right after --stop returned: the command may not
    // report success while the port is still taken.
    QVERIFY(listeners(QStringLiteral("/proc/net/tcp"), port).isEmpty());
    QCOMPARE(dravel({QStringLiteral("--list")}).out, QStringLiteral("No tunnel is running.\n"));

    // Reached when the checks above have passed. A failing check returns from the function at
    // once, and then the destructor of the QProcess kills the server.
    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::unrecordedTunnelIsReportedAndStillHandedOut()
{
    CaseFolders folders;
    // A plain file under the name of the record's folder: the folder can neither be made nor used,
    // while nothing hinders the tunnel itself.
    const QString recordFolder = folders.runtimeFolder() + QStringLiteral("/dravel");
    QFile inTheWay(recordFolder);
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, serverPort, {"-cert", serverCert_, "-key", serverKey_}));

    const Run tunnel = dravel({QStringLiteral("--tunnel"), QStringLiteral("https://127.0.0.1:%1/x").arg(serverPort)});
    // Read before the first check, so that the guard below knows the port even when that check
    // fails and leaves the function.
    const int port = portOf(tunnel.out);
    // Not in the record, so --stop-all cannot end it: it goes by the process that holds its listener.
    const auto stopListener = qScopeGuard([port] {
        // No address was printed, so there is no listener to search for.
        if (port == 0)
            return;
        // Goes from the port to its listening sockets, and from the inode of each socket to the
        // process that has it open. If the sockets cannot be read, value_or() gives an empty list
        // and no process is ended.
        const auto sockets = platform::loopbackListeners(static_cast<uint16_t>(port));
        for (const int64_t pid : platform::processIds())
            for (const platform::ListeningSocket& socket : sockets.value_or(std::vector<platform::ListeningSocket>{}))
                if (platform::holdsSocket(pid, socket.inode))
                    if (const auto identity = platform::processIdentity(pid))
                        platform::endProcess(*identity, std::chrono::seconds(2));
    });
    // Status 3 sets this apart from success (0) and from a refusal (1): the address is valid and
    // printed as usual, and the warning goes to standard error so that standard output holds the
    // address alone.
    QCOMPARE(tunnel.status, 3);
    QCOMPARE(tunnel.out, QStringLiteral("http://127.0.0.1:%1/x\n").arg(port));
    QCOMPARE(tunnel.err,
             QStringLiteral(
                 "Dravel: warning: The tunnel runs, but it could not be recorded, so the list and stop commands do "
                 "not see it: the tunnel record cannot be kept: %1 is not a folder\n")
                 .arg(recordFolder));
    QVERIFY(exchange(port, "GET / HTTP/1.0\r\n\r\n").contains("s_server"));
    // The commands over the record say why they cannot see it, never that no tunnel runs.
    for (const QStringList& arguments : {QStringList{"--list"}, QStringList{"--list", "--json"},
                                         QStringList{"--stop", QString::number(port)}, QStringList{"--stop-all"}}) {
        // With --json, too, standard output has to stay empty: an empty array would tell a script
        // that no tunnel runs, while one does.
        const Run command = dravel(arguments);
        QCOMPARE(command.status, 1);
        QCOMPARE(command.out, QString());
        QCOMPARE(command.err,
                 QStringLiteral("Dravel: the tunnel record cannot be kept: %1 is not a folder\n").arg(recordFolder));
    }

    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::clientCertificateGoesWithCert()
{
    CaseFolders folders;
    const int serverPort = ephemeralPort();
    QProcess server;
    // With a capital V, s_server demands a client certificate and breaks off the handshake without
    // one; the small -verify would merely ask. As the -CAfile is the client's own file, that
    // certificate is the one the server accepts.
    QVERIFY(startServer(server, serverPort,
                        {"-cert", serverCert_, "-key", serverKey_, "-Verify", "1", "-CAfile", clientPem_}));
    const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(serverPort);

    // Given relative to the folder the program runs in; the record names the file from anywhere.
    const QFileInfo pem(clientPem_);
    // The program gets the bare name client.pem and the file's folder as its working folder.
    // Recorded as typed, the name would fail the comparison with the absolute path below.
    const Run with = dravel({QStringLiteral("--tunnel"), url, QStringLiteral("--cert"), pem.fileName()}, pem.path());
    QVERIFY2(with.status == 0, qPrintable(with.err));
    QVERIFY(exchange(portOf(with.out), "GET / HTTP/1.0\r\n\r\n").contains("s_server"));
    const QJsonArray entries = QJsonDocument::fromJson(dravel({"--list", "--json"}).out.toUtf8()).array();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().toObject().value(QStringLiteral("certificate")).toString(), pem.absoluteFilePath());

    // Without one the check already fails, and says how to give one.
    const Run without = dravel({QStringLiteral("--tunnel"), url});
    QCOMPARE(without.status, 1);
    QVERIFY2(without.err.contains(QStringLiteral("127.0.0.1:%1 requires a client certificate: give one with --cert "
                                                 "FILE.pem")
                                      .arg(serverPort)),
             qPrintable(without.err));
    QCOMPARE(without.out, QString());
    // Still one entry, that of the tunnel with the certificate: the refused attempt neither added
    // one nor removed the other.
    QCOMPARE(QJsonDocument::fromJson(dravel({"--list", "--json"}).out.toUtf8()).array().size(), 1);

    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::windowTunnelIsListed()
{
    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, serverPort, {"-cert", serverCert_, "-key", serverKey_}));

    // The fixture has folders of its own, so there is no CaseFolders here. `stopper` is declared
    // after it and therefore destroyed before it, while those folders are still in force.
    ShellFixture f(Deliverable::Program, {}, TargetCheck::Real);
    const StopRecordedTunnels stopper;
    // Has to be in place before the click, which starts the tunnel: the link gives the fixture's
    // folders a real stunnel to run.
    QVERIFY(QFile::link(QStringLiteral(STUNNEL3_PROGRAM), f.folders.stunnelPath()));
    f.window->show();
    f.window->form()->setUrlText(QStringLiteral("https://127.0.0.1:%1/").arg(serverPort));
    f.window->form()->cmdDone->click();
    // Any message shown means that the window refused, and its text becomes the failure text. The
    // inner test is needed because the second argument may be evaluated even when the check holds,
    // and shown[0] of an empty list must not be read.
    QVERIFY2(f.messages.shown.isEmpty(), f.messages.shown.isEmpty() ? "" : qPrintable(f.messages.shown[0].text));

    const Run listed = dravel({QStringLiteral("--list")});
    QCOMPARE(listed.status, 0);
    // Only the start and the end of the line are compared. Between them stand the process id and
    // the start time, which differ from run to run. The list comes from another process than the
    // window, so the entry has passed through the record.
    QVERIFY2(listed.out.startsWith(QStringLiteral("port %1 -> 127.0.0.1:%2, certificate: no, process ")
                                       .arg(f.window->listenPort)
                                       .arg(serverPort)),
             qPrintable(listed.out));
    // Who answered the window's check is listed with it: the test server's own certificate.
    QVERIFY2(listed.out.endsWith(QStringLiteral("(Dravel), server: CN=localhost, not verified (self-signed)\n")),
             qPrintable(listed.out));

    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::foreignListenerSurvivesStop()
{
    CaseFolders folders;
    // Another program's listener in the tunnels' range: here, this test's own socket.
    PortHolder foreign;
    // Tries the ports upwards until one can be held. If none can, the loop ends with port 1231,
    // and the check below fails with the reason.
    int port = 1030;
    while (port <= 1230 && !foreign.hold(port))
        ++port;
    QVERIFY2(port <= 1230, "every port of the range is taken");

    // The port is in use, but no entry names it. --stop must go by the record and end with 1,
    // rather than go after whichever process listens there.
    const Run stop = dravel({QStringLiteral("--stop"), QString::number(port)});
    QCOMPARE(stop.status, 1);
    QVERIFY2(stop.err.contains(QString::number(port)), qPrintable(stop.err));
    // Having nothing to stop counts as success here, unlike for --stop, which was asked for one
    // particular port.
    QCOMPARE(dravel({QStringLiteral("--stop-all")}).status, 0);
    // The socket belongs to this very process, so a signal sent to its holder would have hit the
    // test itself.
    QCOMPARE(listeners(QStringLiteral("/proc/net/tcp"), port).size(), 1);
}

void tst_TunnelCommandLine::launchesAtOnceAllSucceed()
{
    CaseFolders folders;
    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, serverPort, {"-cert", serverCert_, "-key", serverKey_}));
    // The environment is built again because dravel() waits for its program to end, whereas these
    // launches have to overlap.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    constexpr int atOnce = 8;
    // Whether two launches reach for the same port depends on timing, so a single round that
    // passes would prove little.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<QProcess>> launches;
        for (int i = 0; i < atOnce; ++i) {
            // A QProcess can be neither copied nor moved, so the vector holds pointers to them.
            launches.push_back(std::make_unique<QProcess>());
            launches.back()->setProcessEnvironment(environment);
            // start() returns without waiting for the program to end, so the eight are under way
            // before the first is waited for.
            launches.back()->start(
                QStringLiteral(DRAVEL_PROGRAM),
                {QStringLiteral("--tunnel"), QStringLiteral("https://127.0.0.1:%1/").arg(serverPort)});
        }
        QSet<int> ports;
        for (const auto& launch : launches) {
            QVERIFY(launch->waitForFinished(30000));
            // Status 0, and not 3, also means that the launch got its tunnel into the record in
            // spite of the others writing at the same time.
            QVERIFY2(launch->exitCode() == 0, launch->readAllStandardError().constData());
            ports.insert(portOf(QString::fromLocal8Bit(launch->readAllStandardOutput())));
        }
        // A set keeps one of each value: if two of the eight launches had printed the same port,
        // seven would be left.
        QCOMPARE(ports.size(), atOnce);
        for (const int port : std::as_const(ports))
            QVERIFY2(exchange(port, "GET / HTTP/1.0\r\n\r\n").contains("s_server"), qPrintable(QString::number(port)));
        // Ends this round's tunnels, so that the next round starts with their ports free again.
        QCOMPARE(dravel({QStringLiteral("--stop-all")}).status, 0);
    }
    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::serverVerification_data()
{
    QTest::addColumn<QString>("issuedFor"); // the IP address the server's certificate names
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("refusal"); // empty: the tunnel starts
    QTest::newRow("verified_tunnel_accepts_only_its_certificate") << "127.0.0.1" << true << QString();
    QTest::newRow("another_name_is_refused_when_verifying")
        << "127.0.0.2" << true << "the certificate of 127.0.0.1:<port> could not be verified: name mismatch";
    QTest::newRow("another_name_is_only_noted_without_verification") << "127.0.0.2" << false << QString();
}

void tst_TunnelCommandLine::serverVerification()
{
    QFETCH(QString, issuedFor);
    QFETCH(bool, verify);
    QFETCH(QString, refusal);
    CaseFolders folders;
    // Declared before the authority, which keeps a reference to it.
    QTemporaryDir files;
    const TestAuthority authority(files);
    // Both certificates have the same issuer and name the same address, so a check of these two
    // accepts either; subject and key differ, which matters for the exchange of certificates
    // further down.
    QVERIFY(authority.made && authority.issue(QStringLiteral("first"), issuedFor)
            && authority.issue(QStringLiteral("second"), issuedFor));
    // The system's trust store, as OpenSSL finds it, holds the test authority alone.
    const ScopedEnvironment trust("SSL_CERT_FILE", QFile::encodeName(authority.certificate));
    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(
        server, serverPort,
        {"-cert", files.filePath(QStringLiteral("first.pem")), "-key", files.filePath(QStringLiteral("first.key"))}));

    QStringList arguments{QStringLiteral("--tunnel"), QStringLiteral("https://127.0.0.1:%1/x").arg(serverPort),
                          QStringLiteral("--json")};
    if (verify)
        arguments << QStringLiteral("--verify");
    const Run tunnel = dravel(arguments);
    if (!refusal.isEmpty()) {
        QCOMPARE(tunnel.status, 1);
        QVERIFY2(tunnel.err.contains(refusal.replace(QLatin1String("<port>"), QString::number(serverPort))),
                 qPrintable(tunnel.err));
        QCOMPARE(tunnel.out, QString());
        QCOMPARE(dravel({QStringLiteral("--list")}).out, QStringLiteral("No tunnel is running.\n"));
        server.kill();
        QVERIFY(server.waitForFinished());
        return;
    }
    QVERIFY2(tunnel.status == 0, qPrintable(tunnel.err));
    // With --json the program prints an object in place of the bare address, so the port comes
    // from its field and not from portOf().
    const QJsonObject printed = QJsonDocument::fromJson(tunnel.out.toUtf8()).object();
    const int port = printed.value(QStringLiteral("port")).toInt();
    QCOMPARE(printed.value(QStringLiteral("address")).toString(), QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    QCOMPARE(printed.value(QStringLiteral("target")).toString(), QStringLiteral("127.0.0.1:%1").arg(serverPort));
    const QJsonObject certificate = printed.value(QStringLiteral("serverCertificate")).toObject();
    // The subject is the stem that was given to issue().
    QCOMPARE(certificate.value(QStringLiteral("subject")).toString(), QStringLiteral("CN=first"));
    QCOMPARE(certificate.value(QStringLiteral("issuer")).toString(), QStringLiteral("CN=Dravel Test Authority"));
    // Two rows get this far: the one whose certificate fits the address expects true, the one with
    // the mismatch, run without --verify, expects false.
    QCOMPARE(certificate.value(QStringLiteral("verified")).toBool(), issuedFor == QLatin1String("127.0.0.1"));
    QVERIFY(exchange(port, "GET / HTTP/1.0\r\n\r\n").contains("s_server"));

    const QString listed = dravel({QStringLiteral("--list")}).out;
    QVERIFY2(listed.endsWith(verify ? QStringLiteral(", server: CN=first, verified, pinned\n")
                                    : QStringLiteral(", server: CN=first, not verified (name mismatch)\n")),
             qPrintable(listed));

    // The server now shows another certificate, as valid as the first: only a pinned tunnel refuses it.
    server.kill();
    QVERIFY(server.waitForFinished());
    QVERIFY(startServer(
        server, serverPort,
        {"-cert", files.filePath(QStringLiteral("second.pem")), "-key", files.filePath(QStringLiteral("second.key"))}));
    const QByteArray answer = exchange(port, "GET / HTTP/1.0\r\n\r\n");
    // One comparison for both rows: the pinned tunnel must not deliver the server's page, the
    // other must.
    QCOMPARE(answer.contains("s_server"), !verify);

    // For a tunnel on port 1031 this is dravel/1031-server.pem in the runtime folder. It exists
    // only for the row with --verify, and --stop has to remove it along with the tunnel.
    const QString pin = folders.runtimeFolder() + QStringLiteral("/dravel/%1-server.pem").arg(port);
    QCOMPARE(QFile::exists(pin), verify);
    QCOMPARE(dravel({QStringLiteral("--stop"), QString::number(port)}).status, 0);
    QVERIFY(!QFile::exists(pin));
    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::commandRunsWithTheAddress_data()
{
    QTest::addColumn<QStringList>("command"); // after "--"; OUT names a folder for what the script got
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("fetches"); // the script fetched through the tunnel by {} and by DRAVEL_URL
    QTest::addColumn<QString>("err");
    // To be run as sh -c SCRIPT sh {}: the second "sh" becomes $0 and the address, put in place of
    // {}, becomes $1. The script fetches once by the argument and once by the variable, into
    // separate files, so that a fault in either way shows by itself.
    const QString fetch = QStringLiteral("printf %s \"$1\" > \"$OUT/url\"; curl -s \"$1\" > \"$OUT/by_argument\"; "
                                         "curl -s \"$DRAVEL_URL\" > \"$OUT/by_environment\"; ");
    QTest::newRow("fetches_and_passes_its_status")
        << QStringList{"sh", "-c", fetch + "exit 7", "sh", "{}"} << 7 << true << QString();
    // The shell kills itself with signal 9. The program reports a command ended by a signal as
    // shells do, with 128 plus the signal number, here 137.
    QTest::newRow("killed_by_a_signal") << QStringList{"sh", "-c", fetch + "kill -KILL $$", "sh", "{}"} << 128 + 9
                                        << true << QString();
    // 127 is also what a shell returns for a command it cannot find. No script runs in this row,
    // so there are no files to look at, but the record must be empty afterwards all the same.
    QTest::newRow("missing_program") << QStringList{"/nonexistent/program"} << 127 << false
                                     << "Dravel: could not run /nonexistent/program: No such file or directory\n";
}

void tst_TunnelCommandLine::commandRunsWithTheAddress()
{
    QFETCH(QStringList, command);
    QFETCH(int, status);
    QFETCH(bool, fetches);
    QFETCH(QString, err);
    // curl is an outside tool, so its absence skips the case instead of failing it. The test comes
    // before the row is looked at, so missing_program is skipped too.
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        QSKIP("curl is not installed");
    CaseFolders folders;
    QTemporaryDir got;
    // Set in this process; dravel() passes it on to the program, and the command inherits it from
    // there.
    const ScopedEnvironment out("OUT", QFile::encodeName(got.path()));
    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, serverPort, {"-cert", serverCert_, "-key", serverKey_}));

    // The command follows the dashes as separate words, so its own -c is not taken for an option
    // of the program.
    const Run run
        = dravel(QStringList{QStringLiteral("--tunnel"), QStringLiteral("https://127.0.0.1:%1/x?y=1").arg(serverPort),
                             QStringLiteral("--")}
                 + command);
    QCOMPARE(run.status, status);
    QCOMPARE(run.out, QString()); // the command has the address, nobody else
    QCOMPARE(run.err, err);
    if (fetches) {
        // Written by printf without a line end, so the content compares equal to the address as it
        // is. The port has to come from this file, since the program prints no address when it
        // runs a command.
        const QString url = QString::fromUtf8(readFile(got.filePath(QStringLiteral("url"))));
        const int port = portOf(url);
        QCOMPARE(url, QStringLiteral("http://127.0.0.1:%1/x?y=1").arg(port));
        QVERIFY(readFile(got.filePath(QStringLiteral("by_argument"))).contains("s_server"));
        QVERIFY(readFile(got.filePath(QStringLiteral("by_environment"))).contains("s_server"));
        // The tunnel lasts as long as its command: once the program has returned, the port must be
        // free without any --stop.
        QVERIFY(listeners(QStringLiteral("/proc/net/tcp"), port).isEmpty());
    }
    QCOMPARE(dravel({QStringLiteral("--list"), QStringLiteral("--json")}).out, QStringLiteral("[]\n"));
    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::termWhileTheCommandRunsStopsAll()
{
    CaseFolders folders;
    QTemporaryDir got;
    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, serverPort, {"-cert", serverCert_, "-key", serverKey_}));
    // Not through dravel(), which would wait for the end: the signal has to arrive while the
    // command is running.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("OUT"), got.path());
    program.setProcessEnvironment(environment);
    // The script writes its pid before the address, and the test waits for the address, so the pid
    // file is complete by then. exec puts sleep in the place of the shell under the same pid, so
    // the signal passed on meets sleep directly.
    program.start(QStringLiteral(DRAVEL_PROGRAM),
                  {QStringLiteral("--tunnel"), QStringLiteral("https://127.0.0.1:%1/").arg(serverPort),
                   QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("echo $$ > \"$OUT/pid\"; printf %s \"$DRAVEL_URL\" > \"$OUT/url\"; exec sleep 30")});
    // Runs before the destructors of the folders and the server, so a failed check does not leave
    // the program waiting for its sleep. After a normal end it has nothing to do.
    const auto killLeft = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished();
    });
    const QString urlFile = got.filePath(QStringLiteral("url"));
    // Waits for content, not for the file to exist: the shell creates the file before printf
    // writes into it. The size of a file that does not exist yet counts as 0.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(urlFile).size() > 0, 20000);
    const int port = portOf(QString::fromUtf8(readFile(urlFile)));
    const QByteArray commandPid = readFile(got.filePath(QStringLiteral("pid"))).trimmed();
    QVERIFY(port > 0 && !commandPid.isEmpty());
    QVERIFY(exchange(port, "GET / HTTP/1.0\r\n\r\n").contains("s_server"));

    // Sends TERM to the program alone; that the command ends as well is the program's doing.
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    // The program must outlast the signal and leave by an ordinary exit, as it still has the
    // tunnel to stop and the record to update.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 128 + 15); // the command's own: sleep ended by the TERM passed on
    // The /proc entry of an ended process stays until its parent has collected it, so its absence
    // shows that the program also waited for the command.
    QVERIFY(!QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(commandPid)));
    QVERIFY(listeners(QStringLiteral("/proc/net/tcp"), port).isEmpty());
    QCOMPARE(dravel({QStringLiteral("--list"), QStringLiteral("--json")}).out, QStringLiteral("[]\n"));
    server.kill();
    QVERIFY(server.waitForFinished());
}

void tst_TunnelCommandLine::reuseHandsOutTheSameTunnel()
{
    CaseFolders folders;
    const int serverPort = ephemeralPort();
    QProcess server;
    QVERIFY(startServer(server, serverPort, {"-cert", serverCert_, "-key", serverKey_}));
    const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(serverPort);

    const Run first = dravel({QStringLiteral("--tunnel"), url});
    QVERIFY2(first.status == 0, qPrintable(first.err));
    const int port = portOf(first.out);
    // The address differs in its path, which plays no part in choosing a tunnel: the port is the
    // same and the new path follows it.
    const Run again = dravel({QStringLiteral("--tunnel"), url + QStringLiteral("other"), QStringLiteral("--reuse")});
    QCOMPARE(again.status, 0);
    QCOMPARE(again.out, QStringLiteral("http://127.0.0.1:%1/other\n").arg(port));
    // Another certificate, or verification, is another tunnel.
    const Run withCertificate
        = dravel({QStringLiteral("--tunnel"), url, QStringLiteral("--reuse"), QStringLiteral("--cert"), clientPem_});
    QVERIFY2(withCertificate.status == 0, qPrintable(withCertificate.err));
    const int otherPort = portOf(withCertificate.out);
    QVERIFY(otherPort > 0 && otherPort != port);
    QCOMPARE(dravel({QStringLiteral("--tunnel"), url, QStringLiteral("--reuse"), QStringLiteral("--verify")}).status,
             1); // a self-signed server: no pinned tunnel, and none reused in its place

    // A reused tunnel was not the command's: it stays.
    const Run command = dravel(
        {QStringLiteral("--tunnel"), url, QStringLiteral("--reuse"), QStringLiteral("--"), QStringLiteral("true")});
    QCOMPARE(command.status, 0);
    // In commandRunsWithTheAddress() the port is free after the command; here the tunnel was there
    // before it and has to go on answering.
    QVERIFY(exchange(port, "GET / HTTP/1.0\r\n\r\n").contains("s_server"));
    // The first tunnel and the one with the certificate. Neither the refused --verify run nor the
    // run with a command added an entry.
    QCOMPARE(QJsonDocument::fromJson(dravel({"--list", "--json"}).out.toUtf8()).array().size(), 2);

    // Several ports, given again and separated by commas, a port twice stopped once.
    const Run stopped = dravel({QStringLiteral("--stop"), QString::number(port), QStringLiteral("--stop"),
                                QStringLiteral("%1,%2").arg(otherPort).arg(port)});
    // Three values name two ports. Stopping the repeated one a second time would find no tunnel
    // and turn the status into 1.
    QCOMPARE(stopped.status, 0);
    QCOMPARE(stopped.out.count(QLatin1Char('\n')), 2);
    QVERIFY(listeners(QStringLiteral("/proc/net/tcp"), port).isEmpty());
    QVERIFY(listeners(QStringLiteral("/proc/net/tcp"), otherPort).isEmpty());
    QCOMPARE(dravel({QStringLiteral("--list"), QStringLiteral("--json")}).out, QStringLiteral("[]\n"));
    server.kill();
    QVERIFY(server.waitForFinished());
}

// The form with a GUI application, because windowTunnelIsListed() shows a real window. The moc
// output is included below since the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_TunnelCommandLine)
#include "tst_tunnelcli.moc"
