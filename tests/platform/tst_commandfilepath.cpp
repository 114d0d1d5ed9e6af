// Where "Save cmdLine" writes: the program folder when a file can be made there, else the user's
// data folder. Writability is found out by trying, so the folders here are ones that really refuse.
#include "ScopedEnvironment.h"
#include "TestFolders.h"
#include "UnwritableFolder.h"
#include "platform/FileSystem.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A folder that does not exist lists as empty, so the before-and-after comparison also works for
// the "missing" and "through_a_file" rows. Hidden entries are included because a leftover dot file
// would count as something left behind.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class tst_CommandFilePath : public QObject
{
    Q_OBJECT

private slots:
    void programFolderOrDataFolder_data();
    void programFolderOrDataFolder();
    void dataFolderDefaultsToLocalShare();
    void dataFolderThatCannotBeMadeStillGivesAPath();
};

// `kind` picks the setup branch in the test body. "writable" matches no branch there, so that row
// uses the program folder just as `TestFolders` gives it.
void tst_CommandFilePath::programFolderOrDataFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("inProgramFolder");
    QTest::newRow("writable_program_folder_is_used") << "writable" << true;
    QTest::newRow("read_only_program_folder_falls_back") << "unwritable" << false;
    QTest::newRow("missing_program_folder_falls_back") << "missing" << false;
    QTest::newRow("program_folder_path_through_a_file_falls_back") << "through_a_file" << false;
    QTest::newRow("kernel_folder_that_takes_no_files_falls_back") << "proc" << false;
}

void tst_CommandFilePath::programFolderOrDataFolder()
{
    QFETCH(QString, kind);
    QFETCH(bool, inProgramFolder);
    TestFolders folders;
    QString programFolder = folders.programFolder();
    // Declared outside the branch so that the object lives through the call under test and the
    // last listing. Coming after `folders`, it is also destroyed before it.
    std::unique_ptr<UnwritableFolder> unwritable;
    if (kind == QLatin1String("unwritable")) {
        unwritable = std::make_unique<UnwritableFolder>(programFolder);
        // Only this row is skipped. Permission bits do not stop a privileged user, so a folder
        // that really refuses files cannot be taken for granted.
        if (!unwritable->made())
            QSKIP(qPrintable(QStringLiteral("no folder here refuses new files: ") + unwritable->how()));
    } else if (kind == QLatin1String("missing")) {
        programFolder += QStringLiteral("/gone");
    } else if (kind == QLatin1String("through_a_file")) {
        // Opening for writing creates `plain`, and it stays on disk after `file` goes out of
        // scope. A path such as `plain/folder` then runs through a regular file, where no user can
        // make a folder.
        QFile file(programFolder + QStringLiteral("/plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        programFolder = file.fileName() + QStringLiteral("/folder");
    } else if (kind == QLatin1String("proc")) {
        programFolder = QStringLiteral("/proc");
    }
    // Taken after the setup, so that `plain` is in both listings and only what `commandFilePath`
    // does can make them differ.
    const QStringList before = entries(programFolder);

    const QString path = platform::commandFilePath(programFolder);

    const QString dataFolder = folders.dataFolder() + QStringLiteral("/dravel");
    if (inProgramFolder) {
        QCOMPARE(path, programFolder + QStringLiteral("/stunnel.sh"));
        QVERIFY2(!QFileInfo::exists(dataFolder), "the data folder is made only when it is used");
    } else {
        QCOMPARE(path, dataFolder + QStringLiteral("/stunnel.sh"));
        QVERIFY(QFileInfo(dataFolder).isDir());
        // A write into a folder that does not exist fails, so this passes only because
        // `commandFilePath` has already made the data folder.
        QVERIFY(platform::writeTextLine(path, QStringLiteral("sh line")));
    }
    // The check leaves nothing behind (in folders that only the test changes).
    if (kind != QLatin1String("proc"))
        QCOMPARE(entries(programFolder), before);
}

void tst_CommandFilePath::dataFolderDefaultsToLocalShare()
{
    QTemporaryDir home;
    const QByteArray homePath = QFile::encodeName(home.path());
    // The default below `HOME` applies only while `XDG_DATA_HOME` names no folder; a value
    // inherited from the session would break both expected paths.
    const ScopedEnvironment noDataHome("XDG_DATA_HOME");
    const ScopedEnvironment homeVariable("HOME", homePath);
    QCOMPARE(platform::userDataFolder(), home.path() + QStringLiteral("/.local/share/dravel"));
    // `/proc` takes no new files even from a privileged user, which forces the choice of the data
    // folder.
    QCOMPARE(platform::commandFilePath(QStringLiteral("/proc")),
             home.path() + QStringLiteral("/.local/share/dravel/stunnel.sh"));
    QVERIFY(QFileInfo(home.path() + QStringLiteral("/.local/share/dravel")).isDir());
}

void tst_CommandFilePath::dataFolderThatCannotBeMadeStillGivesAPath()
{
    QTemporaryDir scratch;
    // A regular file stands where the data home should be, so making `dravel` below it fails
    // whoever runs the test.
    QFile blocker(scratch.path() + QStringLiteral("/data"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    const QByteArray dataHome = QFile::encodeName(blocker.fileName());
    const ScopedEnvironment dataHomeVariable("XDG_DATA_HOME", dataHome);
    const QString path = platform::commandFilePath(QStringLiteral("/proc"));
    // The failed folder creation does not show in the returned path. The caller learns of it from
    // `writeTextLine`, which returns false.
    QCOMPARE(path, blocker.fileName() + QStringLiteral("/dravel/stunnel.sh"));
    QVERIFY(!platform::writeTextLine(path, QStringLiteral("sh line")));
}

QTEST_GUILESS_MAIN(tst_CommandFilePath)
#include "tst_commandfilepath.moc"
