// "Save cmdLine" where the user can write: the program folder, or the data folder when the program
// folder refuses new files (an installed program).
#include "LaunchFixture.h"
#include "UnwritableFolder.h"
#include "tunnel/StunnelArguments.h"
#include "tunnel/TargetUrl.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

#include <memory>

class tst_CommandFile : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void writtenWhereItCanBe_data();
    void writtenWhereItCanBe();
    void failuresBesideTheLaunchAreShown_data();
    void failuresBesideTheLaunchAreShown();
};

// Closed windows may still wait for their deferred deletion, which needs its events handled;
// without this they would be counted as left open.
void tst_CommandFile::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
}

void tst_CommandFile::writtenWhereItCanBe_data()
{
    QTest::addColumn<bool>("programFolderWritable");
    QTest::newRow("program_folder_that_can_be_written") << true;
    QTest::newRow("program_folder_that_refuses_new_files") << false;
}

void tst_CommandFile::writtenWhereItCanBe()
{
    QFETCH(bool, programFolderWritable);
    LaunchFixture f;
    // The stand-in records into files of its folder: they must exist before the folder closes.
    f.setMode("listen");
    for (const char* record : {"stand-in.args", "stand-in.pids"}) {
        QFile file(f.file(QString::fromLatin1(record)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Declared after `f` and therefore destroyed before it, so the fixture outlives the guard on
    // its folder. It stays null in the writable row.
    std::unique_ptr<UnwritableFolder> unwritable;
    if (!programFolderWritable) {
        unwritable = std::make_unique<UnwritableFolder>(f.programFolder);
        if (!unwritable->made())
            QSKIP(qPrintable(QStringLiteral("no folder here refuses new files: ") + unwritable->how()));
    }
    const QString inProgramFolder = f.commandFile();
    const QString inDataFolder = f.folders.dataFolder() + QStringLiteral("/dravel/stunnel.sh");

    f.window->show();
    f.window->form()->chkSaveCmdLine->setChecked(true);
    // Called directly instead of through Done, so neither an address nor the clipboard plays a
    // part here.
    QVERIFY(f.window->startStunnel(QStringLiteral("10.1.2.3"), 443));

    const QStringList started = f.recorded();
    QVERIFY(!started.isEmpty());
    // The first recorded entry is the program and the rest are its arguments. The file holds them
    // as one shell line ending in a newline.
    const QByteArray command = (posixShellCommand(started.first(), started.mid(1)) + QLatin1Char('\n')).toUtf8();
    QCOMPARE(LaunchFixture::read(programFolderWritable ? inProgramFolder : inDataFolder), command);
    // The command file goes to one place only: a copy in the other folder would fail the test.
    QVERIFY(!QFileInfo::exists(programFolderWritable ? inDataFolder : inProgramFolder));
    QVERIFY(f.messages.shown.isEmpty());
    f.window->close();
    f.stopStandIns();
}

// In each row one path is occupied by the wrong kind of entry. The launch goes its own way beside
// that, working with "listen" and failing with "fail".
void tst_CommandFile::failuresBesideTheLaunchAreShown_data()
{
    QTest::addColumn<QString>("blocked"); // what cannot be written: "command" or "record"
    QTest::addColumn<QByteArray>("mode"); // of the stand-in
    QTest::addColumn<QString>("expected"); // in the one warning; <path> stands for the blocked path
    QTest::newRow("command_file_in_the_way_of_a_folder_beside_a_tunnel")
        << "command" << QByteArray("listen") << "Could not write the command file <path>: ";
    QTest::newRow("command_file_in_the_way_of_a_folder_beside_a_failed_start")
        << "command" << QByteArray("fail") << "Could not write the command file <path>: ";
    QTest::newRow("record_folder_in_the_way_of_a_file")
        << "record" << QByteArray("listen")
        << "The tunnel runs, but it could not be recorded, so the list and stop commands do not see it: "
           "the tunnel record cannot be kept: <path> is not a folder";
}

void tst_CommandFile::failuresBesideTheLaunchAreShown()
{
    QFETCH(QString, blocked);
    QFETCH(QByteArray, mode);
    QFETCH(QString, expected);
    LaunchFixture f;
    f.setMode(mode);
    QString path;
    if (blocked == QLatin1String("command")) {
        path = f.commandFile();
        // A folder at the command file's path cannot be opened for writing; in the other branch a
        // plain file stands where the record needs a folder.
        QVERIFY(QDir().mkpath(path));
    } else {
        path = f.folders.runtimeFolder() + QStringLiteral("/dravel");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    expected.replace(QLatin1String("<path>"), path);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    f.window->show();
    f.window->form()->chkSaveCmdLine->setChecked(true);
    f.window->form()->setUrlText(QStringLiteral("example.test/x"));
    f.window->form()->cmdDone->click();

    // One press gives one message, even when both the launch and the command file fail.
    QCOMPARE(f.messages.shown.size(), 1);
    const QString shown = f.messages.shown.first().text;
    // Only contained, not equal: the command file rows end in a colon, after which the message may
    // go on with the reason.
    QVERIFY2(shown.contains(expected), qPrintable(shown));
    if (mode == "fail") {
        // Beside the launch's own failure, in the same message; the window stays.
        QVERIFY2(shown.startsWith(QStringLiteral("Stunnel startup failed:\r\n\r\nstunnel exited with status 3")),
                 qPrintable(shown));
        QVERIFY(f.window->form());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    } else {
        // The tunnel still runs and its address is still handed out.
        QCOMPARE(f.messages.shown.first().icon, platform::MessageIcon::Warning);
        QVERIFY(!f.window->form());
        QCOMPARE(QGuiApplication::clipboard()->text(), localAddress(f.port(), QStringLiteral("/x")));
    }
    // The row with the failed launch leaves its window open; the destructor of LaunchFixture
    // closes it before cleanup looks for windows.
    f.stopStandIns();
}

QTEST_MAIN(tst_CommandFile)
#include "tst_commandfile.moc"
