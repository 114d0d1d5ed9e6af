// "Save cmdLine" where the user can write: the program folder, or the data folder when the program
// folder refuses new files (an installed program).
#include "LaunchFixture.h"
#include "UnwritableFolder.h"
#include "window/ShellForm.h"
#include "tunnel/StunnelArguments.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QTest>

#include <memory>

class tst_CommandFile : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void writtenWhereItCanBe_data();
    void writtenWhereItCanBe();
};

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
    QVERIFY(f.window->startStunnel(QStringLiteral("10.1.2.3"), 443));

    const QStringList started = f.recorded();
    QVERIFY(!started.isEmpty());
    const QByteArray command = (posixShellCommand(started.first(), started.mid(1)) + QLatin1Char('\n')).toUtf8();
    QCOMPARE(LaunchFixture::read(programFolderWritable ? inProgramFolder : inDataFolder), command);
    QVERIFY(!QFileInfo::exists(programFolderWritable ? inDataFolder : inProgramFolder));
    QVERIFY(f.messages.shown.isEmpty());
    f.window->close();
    f.stopStandIns();
}

QTEST_MAIN(tst_CommandFile)
#include "tst_commandfile.moc"
