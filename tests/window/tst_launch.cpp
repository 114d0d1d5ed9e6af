#include "LaunchFixture.h"
#include "PortHolder.h"
#include "tunnel/StunnelArguments.h"
#include "tunnel/TargetUrl.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

// A recognisable value put in lastError before a start, to show that a successful start leaves
// that field as it was.
const QString earlierFailure = QStringLiteral("an earlier failure");

} // namespace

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
    void sameLaunchIsRepeatedOnlyWhileItsProcessListens();
    void doneTakesTheNextFreePortWhenItsOwnWasTaken();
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
    // The path holds a carriage return, which controlCharactersRefused() shows to be an error when
    // the box is ticked. With the box clear the path is neither refused nor passed on.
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

    QVERIFY2(f.window->startStunnel(QStringLiteral("10.1.2.3"), 443), qPrintable(f.window->lastError));
    // The record holds the program path first and then its arguments, so the certificate clause
    // adds two entries at the end, or none.
    QCOMPARE(f.recorded(),
             QStringList{f.file(QStringLiteral("stunnel"))} + plainArguments(f.port(), QStringLiteral("10.1.2.3:443"))
                 + certificateClause);
    QCOMPARE(f.window->stunnelPath, f.file(QStringLiteral("stunnel")));
    // Checked without a wait: a start that returned true already has its port listening.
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

    QVERIFY2(f.window->startStunnel(QStringLiteral("10.1.2.3"), 443), qPrintable(f.window->lastError));
    const QStringList first = f.recorded().mid(1);
    QCOMPARE(first, plainArguments(f.port(), QStringLiteral("10.1.2.3:443")));
    QCOMPARE(LaunchFixture::read(f.commandFile()),
             (posixShellCommand(f.window->stunnelPath, first) + QLatin1Char('\n')).toUtf8());
    // Frees the port; with the first tunnel still listening, the second start would have to move
    // to another.
    f.stopStandIns();

    form->chkClientCert->setChecked(true);
    // Spaces, an apostrophe and double quotes in one path: a shell line not quoted in full would
    // split or change it.
    form->txtCert->setText(QStringLiteral("/home/me/it's \"my\" cert.pem"));
    QVERIFY2(f.window->startStunnel(QStringLiteral("example.test"), 8443), qPrintable(f.window->lastError));
    const QStringList second = f.recorded();
    const QStringList expected = plainArguments(f.port(), QStringLiteral("example.test:8443"))
        + QStringList{"-p", "/home/me/it's \"my\" cert.pem"};
    QCOMPARE(second.mid(1), expected);
    const QByteArray line = LaunchFixture::read(f.commandFile());
    QCOMPARE(line, (posixShellCommand(f.window->stunnelPath, second.mid(1)) + QLatin1Char('\n')).toUtf8());
    // One line feed proves that the second command replaced the first and was not added below it.
    QCOMPARE(line.count('\n'), 1);
    f.stopStandIns();

    // Run by hand, the file starts the same program with the same arguments.
    f.setMode("quiet");
    // With the old record gone, recorded() can only show what the shell started.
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
    // The launch moves to the next free port, and fails there.
    QTest::newRow("port_taken_before_the_start")
        << false << true << "stunnel exited with status 3\r\n[!] Binding service [stand-in] failed";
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
    // Takes the port after the window has chosen it, which forces the start onto another one.
    if (portTaken)
        QVERIFY(held.hold(f.port()));

    QVERIFY(!f.window->startStunnel(QStringLiteral("10.1.2.3"), 443));
    QCOMPARE(f.window->lastError, withPort(error, f.port()));
    // The file names the port of the start that was tried: another program may have taken the
    // window's own meanwhile, as the row that holds it does.
    int32_t tried = f.port();
    // A missing program records no start, so the file must then name the window's own port.
    // Otherwise entry 3 of the record holds the listening address, and section() keeps what
    // follows its first colon: 1042 from an entry ending in ":1042".
    if (f.starts() > 0)
        tried = f.recorded().value(3).section(u':', 1).toInt();
    if (portTaken) {
        QCOMPARE(f.starts(), 1);
        QVERIFY(tried != f.port());
    }
    QCOMPARE(LaunchFixture::read(f.commandFile()),
             (posixShellCommand(f.window->stunnelPath, plainArguments(tried, QStringLiteral("10.1.2.3:443")))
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

    QVERIFY2(f.window->startStunnel(QStringLiteral("10.1.2.3"), 443), qPrintable(f.window->lastError));
    // Failing to write the file neither stops the start nor raises a message.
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
    // Both values are bad here, a tab in one and an escape character in the other; the single
    // error shows that the host is looked at first.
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
    // Ticked so that the missing file below means something: a refused launch writes no command
    // file, though a start that is tried and fails does.
    f.window->form()->chkSaveCmdLine->setChecked(true);

    QVERIFY(!f.window->startStunnel(host, 443));
    QCOMPARE(f.window->lastError, error);
    QCOMPARE(f.starts(), 0);
    QVERIFY(!QFileInfo::exists(f.commandFile()));
}

void tst_Launch::sameLaunchIsRepeatedOnlyWhileItsProcessListens()
{
    LaunchFixture f;
    f.window->show();
    const QString host = QStringLiteral("10.1.2.3");
    const int32_t first = f.port();
    QVERIFY2(f.window->startStunnel(host, 443), qPrintable(f.window->lastError));
    QCOMPARE(f.starts(), 1);

    // The tunnel already listening is taken as the one asked for.
    QVERIFY2(f.window->startStunnel(host, 443), qPrintable(f.window->lastError));
    // Still one start and the same port: the call was answered by the tunnel already running.
    QCOMPARE(f.starts(), 1);
    QCOMPARE(f.port(), first);
    QVERIFY(f.window->lastError.isEmpty());

    // Another launch finds the port taken by that tunnel and takes the next free one, as start-up would.
    // (A start may be tried again on a further port when another program on this machine takes one.)
    QVERIFY2(f.window->startStunnel(host, 444), qPrintable(f.window->lastError));
    QVERIFY(f.starts() >= 2);
    QVERIFY(f.port() != first);
    QCOMPARE(f.recorded().mid(1), plainArguments(f.port(), QStringLiteral("10.1.2.3:444")));
    QVERIFY(f.window->form()->lblFreeport->text().endsWith(QStringLiteral(":%1").arg(f.port())));

    // Once that tunnel has gone, the same launch starts a new one.
    f.stopStandIns();
    // Counted afresh, because the retries allowed above leave the total uncertain.
    int before = f.starts();
    QVERIFY2(f.window->startStunnel(host, 444), qPrintable(f.window->lastError));
    QVERIFY(f.starts() > before);
    const int32_t second = f.port();

    // Another program on the port is not that tunnel, however the launch matches.
    f.stopStandIns();
    PortHolder other;
    QVERIFY(other.hold(second));
    before = f.starts();
    // Host, target port and program all match the last launch and its port is busy, so a
    // comparison of those alone would take the stranger for the tunnel.
    QVERIFY2(f.window->startStunnel(host, 444), qPrintable(f.window->lastError));
    QVERIFY(f.starts() > before);
    QVERIFY(f.port() != second);
}

void tst_Launch::doneTakesTheNextFreePortWhenItsOwnWasTaken()
{
    LaunchFixture f;
    f.window->show();
    const int32_t chosen = f.port();
    PortHolder other;
    QVERIFY(other.hold(chosen)); // taken after the window chose it
    f.window->form()->setUrlText(QStringLiteral("example.test/x"));
    f.window->form()->cmdDone->click();
    QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.value(0).text));
    QVERIFY(f.port() != chosen);
    // The address names no port, so 443, the https default, is used. The path /x stays out of the
    // tunnel's arguments and comes back in the local address on the clipboard.
    QCOMPARE(f.recorded().mid(1), plainArguments(f.port(), QStringLiteral("example.test:443")));
    QCOMPARE(QGuiApplication::clipboard()->text(), localAddress(f.port(), QStringLiteral("/x")));
    QVERIFY(!f.window->form()); // handed out and closed
}

void tst_Launch::tunnelGetsNoTerminalAndNoInheritedFiles()
{
    LaunchFixture f;
    f.setMode("describe");
    QTemporaryFile unrelated;
    QVERIFY(unrelated.open());
    // Opened without O_CLOEXEC, so this descriptor would pass to a started program unless the
    // launch closes it. Being above 2, it cannot be mistaken for a standard stream.
    const int inheritable = ::open(QFile::encodeName(unrelated.fileName()).constData(), O_RDONLY);
    QVERIFY(inheritable > 2);
    f.window->show();
    f.window->startStunnel(QStringLiteral("10.1.2.3"), 443);
    ::close(inheritable);

    QMap<int, QString> descriptors; // from "... 0 -> /dev/null"
    const QString listing = QString::fromUtf8(LaunchFixture::read(f.file(QStringLiteral("stand-in.fds"))));
    for (const QString& line : listing.split(u'\n')) {
        // In "... 64 0 -> /dev/null" the part left of the arrow ends in 0, which becomes the key,
        // and skipping the arrow's four characters leaves the target. Lines without an arrow are
        // passed over.
        const qsizetype arrow = line.indexOf(QLatin1String(" -> "));
        if (arrow > 0)
            descriptors.insert(line.left(arrow).section(u' ', -1).toInt(), line.mid(arrow + 4));
    }
    // A closed descriptor would be missing from the map and read as an empty string, so this also
    // proves that 0 and 1 are open.
    QCOMPARE(descriptors.value(0), QStringLiteral("/dev/null"));
    QCOMPARE(descriptors.value(1), QStringLiteral("/dev/null"));
    // The (deleted) mark shows that standard error goes to a file whose name has already been
    // removed.
    QVERIFY2(descriptors.value(2).endsWith(QLatin1String("(deleted)")), qPrintable(descriptors.value(2)));
    for (const QString& target : descriptors)
        QVERIFY2(!target.startsWith(unrelated.fileName()), qPrintable(target));
    const QByteArray pid = LaunchFixture::read(f.file(QStringLiteral("stand-in.pids"))).trimmed();
    // A process whose session id equals its own id leads that session, and a newly made session
    // starts without a controlling terminal.
    QCOMPARE(LaunchFixture::read(f.file(QStringLiteral("stand-in.sid"))).trimmed(), pid); // leads its own session
}

QTEST_MAIN(tst_Launch)
#include "tst_launch.moc"
