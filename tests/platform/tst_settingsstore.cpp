#include "TestFolders.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>

#include <unistd.h>

namespace {

const QString pemFile = QStringLiteral("PEMFILE");
const QString usePemFile = QStringLiteral("UsePEMFILE");

bool writeBytes(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray randomBytes(quint32 seed, int size)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// Both keys through a new store each time, the way each Load reads them.
QStringList readBoth()
{
    auto store = platform::makeUserSettingsStore();
    return {store->read(pemFile, QString()), store->read(usePemFile, QStringLiteral("0"))};
}

} // namespace

class tst_SettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void absentKeysGiveDefaults();
    void savedValuesComeBackAndShareOneFile();
    void filesWrittenBeforeReadTheSame_data();
    void filesWrittenBeforeReadTheSame();
    void handWrittenFileReads();
    void unreadableFileGivesDefaultsAndIsSetAside_data();
    void unreadableFileGivesDefaultsAndIsSetAside();
    void earlierBrokenFileIsKeptToo();
    void folderInPlaceOfFileLosesNothing();
    void configFolderIsLookedUpAtEveryCall();
};

void tst_SettingsStore::absentKeysGiveDefaults()
{
    TestFolders folders;
    QCOMPARE(readBoth(), (QStringList{QString(), QStringLiteral("0")}));
}

void tst_SettingsStore::savedValuesComeBackAndShareOneFile()
{
    TestFolders folders;
    const QString path = QStringLiteral("/tmp/with space/\u00e9t\u00e9;=[x].pem");
    QVERIFY(platform::makeUserSettingsStore()->save(pemFile, path));
    QVERIFY(platform::makeUserSettingsStore()->save(usePemFile, QStringLiteral("1")));
    QCOMPARE(readBoth(), (QStringList{path, QStringLiteral("1")}));

    const QByteArray content = readBytes(folders.settingsFile());
    QVERIFY(content.contains("[Config]"));
    QVERIFY(content.contains("UsePEMFILE=1"));
    QVERIFY(!QFileInfo::exists(folders.settingsFile() + QStringLiteral(".broken")));
}

void tst_SettingsStore::filesWrittenBeforeReadTheSame_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain_path") << "/home/u/client.pem";
    QTest::newRow("comma_is_no_list") << "/a,b/c.pem";
    QTest::newRow("spaces_at_both_ends") << " leading and trailing spaces ";
    QTest::newRow("quote_backslash_semicolon_equals") << "/q\"uote/back\\slash/semi;colon=equals.pem";
    QTest::newRow("at_sign_first") << "@at the start";
    QTest::newRow("spaces_then_what_looks_like_data") << "  @Variant(x)";
    QTest::newRow("nul_inside_is_written_as_data_of_text") << QString::fromUtf16(u"a\0b", 3);
    QTest::newRow("delete_character") << QStringLiteral("a") + QChar(0x7F) + QStringLiteral("b");
    QTest::newRow("looks_like_a_section") << "[Config]";
    QTest::newRow("tab_and_line_break") << "tab\tand line\nbreak";
    QTest::newRow("beyond_latin") << QStringLiteral("/\u4e2d\u6587/\U0001F600.pem");
    QTest::newRow("empty") << QString();
}

// The previous versions wrote the file through QSettings alone; whatever they wrote still reads, and a
// save keeps the other key.
void tst_SettingsStore::filesWrittenBeforeReadTheSame()
{
    QFETCH(QString, path);
    TestFolders folders;
    {
        QSettings earlier(folders.settingsFile(), QSettings::IniFormat);
        earlier.setValue(QStringLiteral("Config/PEMFILE"), path);
        earlier.setValue(QStringLiteral("Config/UsePEMFILE"), QStringLiteral("1"));
        earlier.setValue(QStringLiteral("Other/kept"), QStringLiteral("yes"));
    }
    QCOMPARE(readBoth(), (QStringList{path, QStringLiteral("1")}));
    QVERIFY(platform::makeUserSettingsStore()->save(usePemFile, QStringLiteral("0")));
    QCOMPARE(readBoth(), (QStringList{path, QStringLiteral("0")}));
    QCOMPARE(QSettings(folders.settingsFile(), QSettings::IniFormat).value("Other/kept").toString(),
             QStringLiteral("yes"));
    QVERIFY(!QFileInfo::exists(folders.settingsFile() + QStringLiteral(".broken")));
}

void tst_SettingsStore::handWrittenFileReads()
{
    TestFolders folders;
    QVERIFY(writeBytes(folders.settingsFile(),
                       "; mine\r\n[Config]\r\n  PEMFILE = /home/u/c.pem ; the new one\r\n\r\nUsePEMFILE=1\r\n"));
    QCOMPARE(readBoth(), (QStringList{QStringLiteral("/home/u/c.pem"), QStringLiteral("1")}));
}

void tst_SettingsStore::unreadableFileGivesDefaultsAndIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("how"); // "bytes", "no_permission" or "read_fails"
    const QByteArray good = "[Config]\nPEMFILE=/home/u/client.pem\n";
    QTest::newRow("section_never_closed") << good + "[Other\nUsePEMFILE=1\n"
                                          << "bytes";
    QTest::newRow("line_that_is_no_setting") << good + "junk\nUsePEMFILE=1\n"
                                             << "bytes";
    QTest::newRow("quote_left_open_swallows_lines")
        << QByteArray("[Config]\nPEMFILE=\"/a.pem\nUsePEMFILE=1\n") << "bytes";
    QTest::newRow("backslash_continues_a_line") << good + "UsePEMFILE=1\\\n"
                                                << "bytes";
    QTest::newRow("hash_starts_no_comment") << good + "# my note\nUsePEMFILE=1\n"
                                            << "bytes";
    QTest::newRow("byte_order_mark") << "\xEF\xBB\xBF" + good + "UsePEMFILE=1\n"
                                     << "bytes";
    QTest::newRow("key_that_a_save_would_break") << good + "UsePEMFILE=1\nnote/=x\n"
                                                 << "bytes";
    QTest::newRow("serialized_data_instead_of_text") << good + "UsePEMFILE=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n"
                                                     << "bytes";
    QTest::newRow("byte_order_mark_hides_serialized_data")
        << good + "UsePEMFILE=\xEF\xBB\xBF  @Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n"
        << "bytes";
    QTest::newRow("not_utf8") << QByteArray("[Config]\nPEMFILE=/home/\xff\xfe.pem\nUsePEMFILE=1\n") << "bytes";
    QTest::newRow("nul_byte") << good + QByteArray("UsePEMFILE=1\0\n", 14) << "bytes";
    QTest::newRow("random_bytes") << randomBytes(9, 4096) << "bytes";
    QTest::newRow("random_bytes_after_good_lines") << good + "UsePEMFILE=1\n" + randomBytes(10, 64) << "bytes";
    QTest::newRow("too_large_to_be_ours") << good + "UsePEMFILE=1\n" + QByteArray(2 * 1024 * 1024, ' ') << "bytes";
    QTest::newRow("no_read_permission") << good + "UsePEMFILE=1\n"
                                        << "no_permission";
    QTest::newRow("reading_fails") << QByteArray() << "read_fails";
}

void tst_SettingsStore::unreadableFileGivesDefaultsAndIsSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, how);
    TestFolders folders;
    const QString file = folders.settingsFile();
    const QString broken = file + QStringLiteral(".broken");
    if (how == QLatin1String("read_fails")) {
        // Opens like a file, but every read fails with an I/O error, for root too.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), file));
    } else {
        QVERIFY(writeBytes(file, content));
    }
    if (how == QLatin1String("no_permission")) {
        if (::geteuid() == 0)
            QSKIP("root reads any file whatever its permissions; the reading_fails row covers this path");
        QVERIFY(QFile::setPermissions(file, QFileDevice::WriteOwner));
    }

    // Every read of either key gives its default, however often the file is read in this process.
    for (int round = 0; round < 3; ++round)
        QCOMPARE(readBoth(), (QStringList{QString(), QStringLiteral("0")}));

    // The next save sets the file aside whole and starts afresh; the following one keeps the fresh file.
    QVERIFY(platform::makeUserSettingsStore()->save(usePemFile, QStringLiteral("1")));
    if (how == QLatin1String("read_fails")) {
        QCOMPARE(QFileInfo(broken).symLinkTarget(), QStringLiteral("/proc/self/mem"));
    } else {
        QVERIFY(QFile::setPermissions(broken, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readBytes(broken), content);
    }
    QCOMPARE(readBoth(), (QStringList{QString(), QStringLiteral("1")}));
    QVERIFY(platform::makeUserSettingsStore()->save(pemFile, QStringLiteral("/new.pem")));
    QCOMPARE(readBoth(), (QStringList{QStringLiteral("/new.pem"), QStringLiteral("1")}));
    QCOMPARE(QDir(folders.configFolder()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2);
}

void tst_SettingsStore::earlierBrokenFileIsKeptToo()
{
    TestFolders folders;
    const QString file = folders.settingsFile();
    QVERIFY(writeBytes(file + QStringLiteral(".broken"), "first"));
    QVERIFY(writeBytes(file + QStringLiteral(".broken.1"), "second"));
    QVERIFY(writeBytes(file, "third"));
    QVERIFY(platform::makeUserSettingsStore()->save(usePemFile, QStringLiteral("1")));
    QCOMPARE(readBytes(file + QStringLiteral(".broken")), QByteArray("first"));
    QCOMPARE(readBytes(file + QStringLiteral(".broken.1")), QByteArray("second"));
    QCOMPARE(readBytes(file + QStringLiteral(".broken.2")), QByteArray("third"));
    QCOMPARE(readBoth(), (QStringList{QString(), QStringLiteral("1")}));
}

void tst_SettingsStore::folderInPlaceOfFileLosesNothing()
{
    TestFolders folders;
    QVERIFY(QDir().mkpath(folders.settingsFile()));
    auto store = platform::makeUserSettingsStore();
    QVERIFY(!store->save(usePemFile, QStringLiteral("1")));
    QCOMPARE(store->read(usePemFile, QStringLiteral("0")), QStringLiteral("0"));
    QVERIFY(QFileInfo(folders.settingsFile()).isDir());
}

void tst_SettingsStore::configFolderIsLookedUpAtEveryCall()
{
    auto store = platform::makeUserSettingsStore();
    {
        TestFolders first;
        QVERIFY(store->save(pemFile, QStringLiteral("a.pem")));
    }
    TestFolders second;
    QCOMPARE(store->read(pemFile, QStringLiteral("none")), QStringLiteral("none"));
}

QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
