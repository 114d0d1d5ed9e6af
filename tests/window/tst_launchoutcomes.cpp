#include "LaunchFixture.h"
#include "PortHolder.h"
#include "platform/ProcessIdentity.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

// A port the kernel hands out for the asking. The outcomes below take up to the starter's bound
// of three seconds each, long enough for another program to take a port of the tunnel range.
int32_t ephemeralPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int32_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Another program, as far as the launch can tell: a listener of this test process.
enum class Taker { Nobody, BeforeTheStart, DuringTheStart };

} // namespace

Q_DECLARE_METATYPE(Taker)

// How a launch ends: who listens, what a failure says, and that a failed one leaves nothing running.
class tst_LaunchOutcomes : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void launchOutcomes_data();
    void launchOutcomes();
    void foregroundTunnelEndingLaterIsCollected();
    void encryptedKeyReadsAsSuch_data();
    void encryptedKeyReadsAsSuch();
};

void tst_LaunchOutcomes::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
    // Every stand-in is stopped with its fixture; each must then have been collected.
    QTRY_VERIFY2(defunctChildren().isEmpty(), "a started process was left defunct");
}

void tst_LaunchOutcomes::launchOutcomes_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<Taker>("taker");
    QTest::addColumn<QString>("owner"); // "started" or "daemon" when the launch succeeds
    QTest::addColumn<QString>("error"); // when it fails; "<port>" stands for the port

    const QString bound = QStringLiteral("stunnel did not listen on port <port> within 3 seconds");
    const QString taken = QStringLiteral("port <port> was taken by another program");
    QTest::newRow("listening_in_the_foreground") << QByteArray() << Taker::Nobody << "started" << QString();
    QTest::newRow("daemon_keeps_the_listener_while_its_parent_exits_0")
        << QByteArray("daemon") << Taker::Nobody << "daemon" << QString();
    QTest::newRow("exit_non_zero_keeps_only_its_error_line")
        << QByteArray("fail") << Taker::Nobody << QString()
        << "stunnel exited with status 3\r\n[!] Binding service [stand-in] failed";
    QTest::newRow("encrypted_key_reads_as_such_in_a_few_lines")
        << QByteArray("passphrase") << Taker::Nobody << QString()
        << "stunnel exited with status 1\r\n"
           "the private key in /keys/client.pem needs a passphrase, which a tunnel started in the background "
           "cannot ask for\r\n"
           "[!] SSL_CTX_use_PrivateKey_file: ../crypto/ui/ui_lib.c:573: error:1400006B:UI routines::processing "
           "error\r\n"
           "[!] Service [stunnel3]: Failed to initialize TLS context\r\n"
           "[!] Configuration failed";
    QTest::newRow("exit_0_without_listening")
        << QByteArray("quiet") << Taker::Nobody << QString() << "stunnel ended without listening on port <port>";
    QTest::newRow("daemon_of_a_start_that_exits_non_zero_is_stopped")
        << QByteArray("daemon-fail") << Taker::Nobody << QString()
        << "stunnel exited with status 2\r\n[!] stand-in daemon set-up failed";
    QTest::newRow("never_listening_is_stopped_at_the_bound")
        << QByteArray("idle") << Taker::Nobody << QString() << bound;
    QTest::newRow("child_listening_after_the_bound_is_stopped_before")
        << QByteArray("late") << Taker::Nobody << QString() << bound;
    QTest::newRow("port_held_by_another_program_at_the_start")
        << QByteArray() << Taker::BeforeTheStart << QString() << taken;
    QTest::newRow("port_taken_by_another_program_during_the_start")
        << QByteArray("slow") << Taker::DuringTheStart << QString() << taken;
}

// Straight through the window's tunnel starter, which tells the listener's owner.
void tst_LaunchOutcomes::launchOutcomes()
{
    QFETCH(QByteArray, mode);
    QFETCH(Taker, taker);
    QFETCH(QString, owner);
    QFETCH(QString, error);
    LaunchFixture f;
    f.setMode(mode);
    f.window->show();
    const int32_t port = ephemeralPort();
    QVERIFY(port > 0);
    PortHolder holder;
    if (taker == Taker::BeforeTheStart)
        QVERIFY(holder.hold(port));
    bool heldDuringTheStart = false;
    std::thread thief;
    if (taker == Taker::DuringTheStart)
        thief = std::thread([&] {
            QDeadlineTimer deadline(3000);
            while (f.standIn.processIds().isEmpty() && !deadline.hasExpired())
                QThread::usleep(200);
            heldDuringTheStart = holder.hold(port);
        });

    const tunnel::TunnelLaunch launch
        = f.tunnels->start(f.window->stunnelPath, plainArguments(port, QStringLiteral("10.1.2.3:443")), port);
    if (thief.joinable())
        thief.join();
    // A port held at the start is seen at the first look, which may stop the stand-in before it
    // has written down that it ran.
    if (taker == Taker::BeforeTheStart)
        QVERIFY(f.starts() <= 1);
    else
        QCOMPARE(f.starts(), 1);
    QCOMPARE(launch.error, withPort(error, port));
    QCOMPARE(launch.listening, error.isEmpty());
    if (taker == Taker::DuringTheStart)
        QVERIFY(heldDuringTheStart);

    if (launch.listening) {
        const QList<int64_t> started = f.standIn.processIds();
        QString daemon = QString::fromLatin1(LaunchFixture::read(f.file(QStringLiteral("stand-in.daemon"))));
        if (owner == QLatin1String("daemon")) // written by the daemon itself, maybe after the launch saw it listen
            QTRY_VERIFY(!(daemon = QString::fromLatin1(LaunchFixture::read(f.file(QStringLiteral("stand-in.daemon")))))
                             .isEmpty());
        QCOMPARE(launch.owner.pid, owner == QLatin1String("daemon") ? daemon.trimmed().toLongLong() : started.value(0));
        QVERIFY(platform::isRunning(launch.owner));
        QVERIFY(f.tunnels->holdsListener(launch.owner, port));
        QVERIFY(!portIsFree(port));
    } else {
        // Stopped before the launch returned: nothing of it can come up later.
        QCOMPARE(f.standIn.running(), QList<int64_t>());
        holder.releaseAll();
        QVERIFY2(portIsFree(port), "a process of the failed launch still listens");
    }
}

void tst_LaunchOutcomes::foregroundTunnelEndingLaterIsCollected()
{
    LaunchFixture f;
    f.window->show();
    QVERIFY2(f.window->startStunnel(QStringLiteral("10.1.2.3"), 443), qPrintable(f.window->lastError));
    const QList<int64_t> started = f.standIn.running();
    QCOMPARE(started.size(), 1);

    // Ended by someone else long after the launch returned.
    QTest::qWait(200);
    ::kill(static_cast<pid_t>(started.front()), SIGTERM);
    QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(started.front())));
    QCOMPARE(defunctChildren(), QList<int64_t>());
}

void tst_LaunchOutcomes::encryptedKeyReadsAsSuch_data()
{
    QTest::addColumn<QByteArray>("standInMode"); // empty: the real tunnel program
    QTest::newRow("real_tunnel") << QByteArray();
    // Its try without a passphrase passes the padding check about once in 256 keys.
    QTest::newRow("key_that_decodes_as_garbage") << QByteArray("garbled-key");
}

void tst_LaunchOutcomes::encryptedKeyReadsAsSuch()
{
    QFETCH(QByteArray, standInMode);
    LaunchFixture f;
    QTemporaryDir keys;
    QVERIFY(keys.isValid());
    const QString keyFile = keys.filePath(QStringLiteral("key.pem"));
    const QString certificateFile = keys.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-keyout", keyFile,
                   "-out", certificateFile, "-days", "1", "-subj", "/CN=client", "-passout", "pass:secret"});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    const QString pem = keys.filePath(QStringLiteral("client.pem"));
    QFile combined(pem);
    QVERIFY(combined.open(QIODevice::WriteOnly));
    combined.write(LaunchFixture::read(keyFile) + LaunchFixture::read(certificateFile));
    combined.close();
    if (standInMode.isEmpty()) {
        QVERIFY(QFile::remove(f.standIn.path()));
        QVERIFY(QFile::link(QStringLiteral(STUNNEL3_PROGRAM), f.standIn.path()));
    } else {
        f.setMode(standInMode);
    }
    f.window->show();
    f.window->form()->chkClientCert->setChecked(true);
    f.window->form()->txtCert->setText(pem);

    QVERIFY(!f.window->startStunnel(QStringLiteral("127.0.0.1"), 9));
    const QStringList lines = f.window->lastError.split(QLatin1String("\r\n"));
    QVERIFY2(lines.size() >= 2 && lines.size() <= 5, qPrintable(f.window->lastError));
    QCOMPARE(lines[0], QStringLiteral("stunnel exited with status 1"));
    QCOMPARE(lines[1],
             QStringLiteral("the private key in %1 needs a passphrase, which a tunnel started in the "
                            "background cannot ask for")
                 .arg(pem));
    QVERIFY2(!f.window->lastError.contains(QLatin1String("error queue")), qPrintable(f.window->lastError));
}

QTEST_MAIN(tst_LaunchOutcomes)
#include "tst_launchoutcomes.moc"
