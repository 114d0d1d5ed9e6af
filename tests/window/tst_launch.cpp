#include "LaunchFixture.h"
#include "PortHolder.h"
#include "window/ShellForm.h"
#include "window/StunnelArguments.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

const QString earlierFailure = QStringLiteral("an earlier failure");

QStringList plainArguments(int32_t listenPort, const QString& target)
{
    return {QStringLiteral("-c"), QStringLiteral("-d"), QStringLiteral("127.0.0.1:%1").arg(listenPort),
            QStringLiteral("-r"), target};
}

QString withPort(QString text, int32_t port)
{
    return text.replace(QLatin1String("<port>"), QString::number(port));
}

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

class tst_Launch : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void startsProgramWithArgumentList_data();
    void startsProgramWithArgumentList();
    void commandFileReplacedAndRunnable();
    void commandFileWrittenWhenStartFails_data();
    void commandFileWrittenWhenStartFails();
    void unwritableCommandFileLeftAlone();
    void controlCharactersRefused_data();
    void controlCharactersRefused();
    void launchOutcomes_data();
    void launchOutcomes();
    void sameLaunchIsRepeatedOnlyWhileItsProcessListens();
    void foregroundTunnelEndingLaterIsCollected();
    void encryptedKeyWithTheRealTunnel();
    void tunnelGetsNoTerminalAndNoInheritedFiles();
};

void tst_Launch::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
    // Every stand-in is stopped with its fixture; each must then have been collected.
    QTRY_VERIFY2(defunctChildren().isEmpty(), "a started process was left defunct");
}

void tst_Launch::startsProgramWithArgumentList_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QStringList>("certificateClause");

    QTest::newRow("both_boxes_clear") << false << QString() << QStringList();
    QTest::newRow("certificate_path_with_spaces_is_one_argument")
        << true << "/home/me/my certs/client one.pem" << QStringList{"-p", "/home/me/my certs/client one.pem"};
    QTest::newRow("clear_certificate_box_leaves_out_its_path") << false << "/home/me/client\r.pem" << QStringList();
}

void tst_Launch::startsProgramWithArgumentList()
{
    QFETCH(bool, ticked);
    QFETCH(QString, certificate);
    QFETCH(QStringList, certificateClause);
    LaunchFixture f;
    f.window->show();
    QVERIFY(f.port() >= 1030 && f.port() <= 1230);
    f.window->form()->chkClientCert->setChecked(ticked);
    f.window->form()->txtCert->setText(certificate);
    f.window->lastError = earlierFailure;

    QVERIFY(f.window->startStunnel(QStringLiteral("10.1.2.3"), 443));
    QCOMPARE(f.recorded(),
             QStringList{f.file(QStringLiteral("stunnel"))} + plainArguments(f.port(), QStringLiteral("10.1.2.3:443"))
                 + certificateClause);
    QCOMPARE(f.window->stunnelPath, f.file(QStringLiteral("stunnel")));
    QVERIFY2(!portIsFree(f.port()), "the tunnel is listening");
    QCOMPARE(f.window->lastError, earlierFailure);
    QVERIFY(!QFileInfo::exists(f.commandFile()));
    QVERIFY(f.messages.shown.isEmpty());
}

void tst_Launch::commandFileReplacedAndRunnable()
{
    LaunchFixture f;
    f.window->show();
    ShellForm* form = f.window->form();
    form->chkSaveCmdLine->setChecked(true);

    QVERIFY(f.window->startStunnel(QStringLiteral("10.1.2.3"), 443));
    const QStringList first = f.recorded().mid(1);
    QCOMPARE(first, plainArguments(f.port(), QStringLiteral("10.1.2.3:443")));
    QCOMPARE(LaunchFixture::read(f.commandFile()),
             (posixShellCommand(f.window->stunnelPath, first) + QLatin1Char('\n')).toUtf8());
    f.stopStandIns();

    form->chkClientCert->setChecked(true);
    form->txtCert->setText(QStringLiteral("/home/me/it's \"my\" cert.pem"));
    QVERIFY(f.window->startStunnel(QStringLiteral("example.test"), 8443));
    const QStringList second = f.recorded();
    const QStringList expected = plainArguments(f.port(), QStringLiteral("example.test:8443"))
        + QStringList{"-p", "/home/me/it's \"my\" cert.pem"};
    QCOMPARE(second.mid(1), expected);
    const QByteArray line = LaunchFixture::read(f.commandFile());
    QCOMPARE(line, (posixShellCommand(f.window->stunnelPath, second.mid(1)) + QLatin1Char('\n')).toUtf8());
    QCOMPARE(line.count('\n'), 1);
    f.stopStandIns();

    // Run by hand, the file starts the same program with the same arguments.
    f.setMode("quiet");
    QFile::remove(f.file(QStringLiteral("stand-in.args")));
    QProcess shell;
    shell.start(QStringLiteral("sh"), {f.commandFile()});
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(shell.exitCode(), 0);
    QCOMPARE(f.recorded(), second);
}

void tst_Launch::commandFileWrittenWhenStartFails_data()
{
    QTest::addColumn<bool>("programMissing");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("error");

    QTest::newRow("program_exits_with_an_error")
        << false << false << "stunnel exited with status 3\r\n[!] Binding service [stand-in] failed";
    QTest::newRow("program_missing") << true << false << QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("port_taken_before_the_start") << false << true << "port <port> is no longer free";
}

void tst_Launch::commandFileWrittenWhenStartFails()
{
    QFETCH(bool, programMissing);
    QFETCH(bool, portTaken);
    QFETCH(QString, error);
    LaunchFixture f;
    f.window->show();
    f.window->form()->chkSaveCmdLine->setChecked(true);
    f.setMode("fail");
    if (programMissing)
        QVERIFY(QFile::remove(f.window->stunnelPath));
    PortHolder held;
    if (portTaken)
        QVERIFY(held.hold(f.port()));

    QVERIFY(!f.window->startStunnel(QStringLiteral("10.1.2.3"), 443));
    QCOMPARE(f.window->lastError, withPort(error, f.port()));
    QCOMPARE(LaunchFixture::read(f.commandFile()),
             (posixShellCommand(f.window->stunnelPath, plainArguments(f.port(), QStringLiteral("10.1.2.3:443")))
              + QLatin1Char('\n'))
                 .toUtf8());
}

void tst_Launch::unwritableCommandFileLeftAlone()
{
    LaunchFixture f;
    // A folder in the file's place stops the write even for a user whom file modes do not stop.
    QVERIFY(QDir().mkdir(f.commandFile()));
    f.window->show();
    f.window->form()->chkSaveCmdLine->setChecked(true);

    QVERIFY(f.window->startStunnel(QStringLiteral("10.1.2.3"), 443));
    QCOMPARE(f.starts(), 1);
    QVERIFY(QFileInfo(f.commandFile()).isDir());
    QVERIFY(QDir(f.commandFile()).isEmpty());
    QVERIFY(f.messages.shown.isEmpty());
}

void tst_Launch::controlCharactersRefused_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("error");

    const QString hostError = QStringLiteral("The target host holds an unprintable character");
    const QString certificateError = QStringLiteral("The certificate path holds an unprintable character");
    QTest::newRow("host_with_line_feed") << "10.1.2.3\nexec = /bin/sh"
                                         << "/home/me/client.pem" << hostError;
    QTest::newRow("host_with_delete") << QStringLiteral("10.1.2.3\x7f") << "/home/me/client.pem" << hostError;
    QTest::newRow("certificate_path_with_carriage_return")
        << "10.1.2.3"
        << "/home/me/client.pem\r\nexec = /bin/sh" << certificateError;
    QTest::newRow("both_bad_names_the_host_first") << "10.1.2.3\t"
                                                   << "/home/me/\x1b.pem" << hostError;
}

void tst_Launch::controlCharactersRefused()
{
    QFETCH(QString, host);
    QFETCH(QString, certificate);
    QFETCH(QString, error);
    LaunchFixture f;
    f.window->show();
    f.window->form()->chkClientCert->setChecked(true);
    f.window->form()->txtCert->setText(certificate);
    f.window->form()->chkSaveCmdLine->setChecked(true);

    QVERIFY(!f.window->startStunnel(host, 443));
    QCOMPARE(f.window->lastError, error);
    QCOMPARE(f.starts(), 0);
    QVERIFY(!QFileInfo::exists(f.commandFile()));
}

void tst_Launch::launchOutcomes_data()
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
void tst_Launch::launchOutcomes()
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

    const platform::TunnelLaunch launch
        = f.tunnels->start(f.window->stunnelPath, plainArguments(port, QStringLiteral("10.1.2.3:443")), port);
    if (thief.joinable())
        thief.join();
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

void tst_Launch::sameLaunchIsRepeatedOnlyWhileItsProcessListens()
{
    LaunchFixture f;
    f.window->show();
    const QString host = QStringLiteral("10.1.2.3");
    const QString noLongerFree = QStringLiteral("port %1 is no longer free").arg(f.port());
    QVERIFY(f.window->startStunnel(host, 443));
    QCOMPARE(f.starts(), 1);

    // The tunnel already listening is taken as the one asked for.
    QVERIFY(f.window->startStunnel(host, 443));
    QCOMPARE(f.starts(), 1);
    QVERIFY(f.window->lastError.isEmpty());

    QVERIFY(!f.window->startStunnel(host, 444));
    QCOMPARE(f.window->lastError, noLongerFree);
    f.window->form()->chkClientCert->setChecked(true);
    f.window->form()->txtCert->setText(QStringLiteral("/home/me/client.pem"));
    f.window->lastError.clear();
    QVERIFY(!f.window->startStunnel(host, 443));
    QCOMPARE(f.window->lastError, noLongerFree);
    QCOMPARE(f.starts(), 1);

    // Once that tunnel has gone, the same launch starts a new one.
    f.window->form()->chkClientCert->setChecked(false);
    f.stopStandIns();
    QVERIFY(f.window->startStunnel(host, 443));
    QCOMPARE(f.starts(), 2);
    QVERIFY(!portIsFree(f.port()));

    // Another program on the port is not that tunnel, however the launch matches.
    f.stopStandIns();
    PortHolder other;
    QVERIFY(other.hold(f.port()));
    f.window->lastError.clear();
    QVERIFY(!f.window->startStunnel(host, 443));
    QCOMPARE(f.window->lastError, noLongerFree);
    QCOMPARE(f.starts(), 2);
}

void tst_Launch::foregroundTunnelEndingLaterIsCollected()
{
    LaunchFixture f;
    f.window->show();
    QVERIFY(f.window->startStunnel(QStringLiteral("10.1.2.3"), 443));
    const QList<int64_t> started = f.standIn.running();
    QCOMPARE(started.size(), 1);

    // Ended by someone else long after the launch returned.
    QTest::qWait(200);
    ::kill(static_cast<pid_t>(started.front()), SIGTERM);
    QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(started.front())));
    QCOMPARE(defunctChildren(), QList<int64_t>());
}

void tst_Launch::encryptedKeyWithTheRealTunnel()
{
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
    QVERIFY(QFile::remove(f.standIn.path()));
    QVERIFY(QFile::link(QStringLiteral(STUNNEL3_PROGRAM), f.standIn.path()));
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

void tst_Launch::tunnelGetsNoTerminalAndNoInheritedFiles()
{
    LaunchFixture f;
    f.setMode("describe");
    QTemporaryFile unrelated;
    QVERIFY(unrelated.open());
    const int inheritable = ::open(QFile::encodeName(unrelated.fileName()).constData(), O_RDONLY);
    QVERIFY(inheritable > 2);
    f.window->show();
    f.window->startStunnel(QStringLiteral("10.1.2.3"), 443);
    ::close(inheritable);

    QMap<int, QString> descriptors; // from "... 0 -> /dev/null"
    const QString listing = QString::fromUtf8(LaunchFixture::read(f.file(QStringLiteral("stand-in.fds"))));
    for (const QString& line : listing.split(u'\n')) {
        const qsizetype arrow = line.indexOf(QLatin1String(" -> "));
        if (arrow > 0)
            descriptors.insert(line.left(arrow).section(u' ', -1).toInt(), line.mid(arrow + 4));
    }
    QCOMPARE(descriptors.value(0), QStringLiteral("/dev/null"));
    QCOMPARE(descriptors.value(1), QStringLiteral("/dev/null"));
    QVERIFY2(descriptors.value(2).endsWith(QLatin1String("(deleted)")), qPrintable(descriptors.value(2)));
    for (const QString& target : descriptors)
        QVERIFY2(!target.startsWith(unrelated.fileName()), qPrintable(target));
    const QByteArray pid = LaunchFixture::read(f.file(QStringLiteral("stand-in.pids"))).trimmed();
    QCOMPARE(LaunchFixture::read(f.file(QStringLiteral("stand-in.sid"))).trimmed(), pid); // leads its own session
}

QTEST_MAIN(tst_Launch)
#include "tst_launch.moc"
