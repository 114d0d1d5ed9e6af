/*
 * Checks `isExistingFile` and `writeTextLine` against real files, folders and links in a temporary
 * folder. For the first, a table names a setup and the expected answer, and the test builds that
 * entry on disk before asking. The write tests then cover replacing a file, refusing a path that
 * cannot be written, and replacing a link while its target keeps its content. The test functions
 * share one folder, so each must use names that no other one uses.
 */
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_FileSystem : public QObject
{
    Q_OBJECT

private slots:
    void existingFile_data();
    void existingFile();
    void writeTextLine();
    void writeTextLineLeavesBlockedPathAlone();
    void writeTextLineReplacesALinkWithoutWritingThroughIt();

private:
    QTemporaryDir dir_;
};

void tst_FileSystem::existingFile_data()
{
    // `setup` picks the branch that creates the entry. "missing" has no branch, so its path is
    // asked about without ever being created.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("exists");
    QTest::newRow("regular_file_exists") << "file" << true;
    QTest::newRow("hidden_dot_file_exists") << "hidden" << true;
    QTest::newRow("read_only_file_exists") << "readonly" << true;
    QTest::newRow("link_to_file_exists") << "link" << true;
    QTest::newRow("folder_does_not") << "folder" << false;
    QTest::newRow("dangling_link_does_not") << "dangling" << false;
    QTest::newRow("missing_path_does_not") << "missing" << false;
    QTest::newRow("empty_path_is_never_looked_up") << "empty" << false;
}

void tst_FileSystem::existingFile()
{
    QFETCH(QString, setup);
    QFETCH(bool, exists);
    // The row's tag keeps rows apart in the shared folder. For "link_to_file_exists", `base` ends
    // in that tag and serves as the link's target, while `path` adds ".pem" and is the link
    // itself.
    const QString base = dir_.path() + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag());
    QString path = base + QStringLiteral(".pem");
    auto touch = [](const QString& p) {
        QFile f(p);
        return f.open(QIODevice::WriteOnly);
    };
    if (setup == QLatin1String("file")) {
        QVERIFY(touch(path));
    } else if (setup == QLatin1String("hidden")) {
        path = dir_.path() + QStringLiteral("/.hidden.pem");
        QVERIFY(touch(path));
    } else if (setup == QLatin1String("readonly")) {
        QVERIFY(touch(path));
        // Permissions are reduced only once the file exists; the answer must depend on existence,
        // not on being writable.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    } else if (setup == QLatin1String("link")) {
        QVERIFY(touch(base));
        QVERIFY(QFile::link(base, path));
    } else if (setup == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (setup == QLatin1String("dangling")) {
        // The ".gone" target is never created, so the link is there but following it leads
        // nowhere, and that counts as no file.
        QVERIFY(QFile::link(base + QStringLiteral(".gone"), path));
    } else if (setup == QLatin1String("empty")) {
        path.clear();
    }
    QCOMPARE(platform::isExistingFile(path), exists);
}

void tst_FileSystem::writeTextLine()
{
    const QString path = dir_.path() + QStringLiteral("/line.txt");
    QVERIFY(platform::writeTextLine(path, QStringLiteral("first 'line' \u00e9")));
    // The second text is shorter than the first, 6 characters against 14, so a write that did not
    // drop the old content would leave a tail behind "second".
    QVERIFY(platform::writeTextLine(path, QStringLiteral("second")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("second\n"));
}

void tst_FileSystem::writeTextLineLeavesBlockedPathAlone()
{
    // A folder where the file should be cannot be replaced, even by a privileged user.
    const QString path = dir_.path() + QStringLiteral("/blocked");
    QVERIFY(QDir().mkpath(path));
    QVERIFY(!platform::writeTextLine(path, QStringLiteral("x")));
    QVERIFY(QFileInfo(path).isDir());
    // Parent folders are not created by the write, so a caller has to make them first.
    QVERIFY(!platform::writeTextLine(dir_.path() + QStringLiteral("/no/such/folder/file"), QStringLiteral("x")));
}

void tst_FileSystem::writeTextLineReplacesALinkWithoutWritingThroughIt()
{
    const QString elsewhere = dir_.path() + QStringLiteral("/precious.txt");
    QFile precious(elsewhere);
    QVERIFY(precious.open(QIODevice::WriteOnly) && precious.write("keep me\n") == 8);
    // Closing flushes the 8 bytes to disk before the link is used, and it lets the same object be
    // opened again for reading below.
    precious.close();
    const QString path = dir_.path() + QStringLiteral("/stunnel.sh");
    QVERIFY(QFile::link(elsewhere, path));

    QString error;
    QVERIFY2(platform::writeTextLine(path, QStringLiteral("sh line"), &error), qPrintable(error));
    // Had the write followed the link, `path` would still be a link and `precious.txt` would hold
    // the new line. Both are checked, along with the text now at `path`.
    QVERIFY(!QFileInfo(path).isSymLink());
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("sh line\n"));
    QVERIFY(precious.open(QIODevice::ReadOnly));
    QCOMPARE(precious.readAll(), QByteArray("keep me\n"));
    // Nothing of the write is left beside it.
    QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral(".stunnel-*")}, QDir::Files | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(tst_FileSystem)
#include "tst_filesystem.moc"
