#include "TestFolders.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTest>

class tst_SettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void absentKeysGiveDefaults();
    void savedValuesComeBackAndShareOneFile();
    void folderInPlaceOfFileLosesNothing();
    void configFolderIsLookedUpAtEveryCall();
};

void tst_SettingsStore::absentKeysGiveDefaults()
{
    TestFolders folders;
    auto store = platform::makeUserSettingsStore();
    QCOMPARE(store->read(QStringLiteral("PEMFILE"), QString()), QString());
    QCOMPARE(store->read(QStringLiteral("UsePEMFILE"), QStringLiteral("0")), QStringLiteral("0"));
}

void tst_SettingsStore::savedValuesComeBackAndShareOneFile()
{
    TestFolders folders;
    const QString path = QStringLiteral("/tmp/with space/\u00e9t\u00e9;=[x].pem");
    QVERIFY(platform::makeUserSettingsStore()->save(QStringLiteral("PEMFILE"), path));
    QVERIFY(platform::makeUserSettingsStore()->save(QStringLiteral("UsePEMFILE"), QStringLiteral("1")));
    auto other = platform::makeUserSettingsStore();
    QCOMPARE(other->read(QStringLiteral("PEMFILE"), QString()), path);
    QCOMPARE(other->read(QStringLiteral("UsePEMFILE"), QStringLiteral("0")), QStringLiteral("1"));

    QFile file(folders.settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.contains("[Config]"));
    QVERIFY(content.contains("UsePEMFILE=1"));
}

void tst_SettingsStore::folderInPlaceOfFileLosesNothing()
{
    TestFolders folders;
    QVERIFY(QDir().mkpath(folders.settingsFile()));
    auto store = platform::makeUserSettingsStore();
    QVERIFY(!store->save(QStringLiteral("UsePEMFILE"), QStringLiteral("1")));
    QCOMPARE(store->read(QStringLiteral("UsePEMFILE"), QStringLiteral("0")), QStringLiteral("0"));
    QVERIFY(QFileInfo(folders.settingsFile()).isDir());
}

void tst_SettingsStore::configFolderIsLookedUpAtEveryCall()
{
    auto store = platform::makeUserSettingsStore();
    {
        TestFolders first;
        QVERIFY(store->save(QStringLiteral("PEMFILE"), QStringLiteral("a.pem")));
    }
    TestFolders second;
    QCOMPARE(store->read(QStringLiteral("PEMFILE"), QStringLiteral("none")), QStringLiteral("none"));
}

QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
