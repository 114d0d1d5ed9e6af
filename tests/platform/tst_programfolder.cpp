/*
 * Compares the folder reported by code in the test program, and by code in a library loaded at run
 * time, with the folder each of the two files lies in.
 */
#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTest>

class tst_ProgramFolder : public QObject
{
    Q_OBJECT

private slots:
    void programFolderOfAProgram();
    void programFolderOfALibraryIsItsOwnFolder();
};

void tst_ProgramFolder::programFolderOfAProgram()
{
    QCOMPARE(platform::programFolder(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath());
}

void tst_ProgramFolder::programFolderOfALibraryIsItsOwnFolder()
{
    // Copy the library into a folder of its own, with a space in its name, and load it from there.
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/plug ins");
    QVERIFY(QDir().mkpath(folder));
    const QString copy = folder + QStringLiteral("/libfolderprobe.so");
    QVERIFY(QFile::copy(QStringLiteral(FOLDER_PROBE_LIBRARY), copy));
    QLibrary library(copy);
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    // The symbol is found by name and the cast supplies its type, so the signature must match the
    // library's; resolve gives null for an unknown name.
    auto probe = reinterpret_cast<void (*)(QString*)>(library.resolve("folderOfThisLibrary"));
    QVERIFY(probe);
    QString reported;
    probe(&reported);
    // Symbolic links are resolved on the expected side, so the library must report its folder
    // resolved too.
    QCOMPARE(reported, QFileInfo(folder).canonicalFilePath());
    library.unload();
}

QTEST_GUILESS_MAIN(tst_ProgramFolder)
#include "tst_programfolder.moc"
