#include "ListenerProcess.h"
#include "ScopedEnvironment.h"
#include "TestFolders.h"
#include "platform/TunnelServices.h"
#include "tunnel/TunnelEntryJson.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using tunnel::StartedBy;
using tunnel::TunnelEntry;

namespace {

TunnelEntry entryFor(int32_t port, const tunnel::ProcessIdentity& listener, const QString& certificate = {},
                     StartedBy startedBy = StartedBy::Dravel)
{
    TunnelEntry entry;
    entry.listenPort = port;
    entry.targetHost = QStringLiteral("example.test");
    entry.targetPort = 8443;
    entry.certificate = certificate;
    entry.listener = listener;
    entry.started = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
    entry.startedBy = startedBy;
    return entry;
}

tunnel::ProcessIdentity self()
{
    return *platform::processIdentity(::getpid());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Permission bits of `path` itself; -1 when it does not exist.
int modeOf(const QString& path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

} // namespace

class tst_tunnelrecord : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestFolders> folders_; // the runtime folder of the record among them
    std::unique_ptr<tunnel::TunnelRecord> record_;

    QString recordFile(const QString& name) const
    {
        return folders_->runtimeFolder() + QStringLiteral("/dravel/") + name;
    }

private slots:
    void init()
    {
        folders_ = std::make_unique<TestFolders>();
        record_ = platform::makeTunnelRecord();
    }

    void cleanup()
    {
        record_.reset();
        folders_.reset();
    }

    void entriesReadBackSortedByPort()
    {
        ListenerProcess first, second, third;
        QVERIFY(first.listening() && second.listening() && third.listening());
        QList<TunnelEntry> added{
            entryFor(second.port(), second.identity(), QStringLiteral("/home/u/client.pem"), StartedBy::Ostrand),
            entryFor(third.port(), third.identity(), {}, StartedBy::DravelTunnel),
            entryFor(first.port(), first.identity()),
        };
        tunnel::ServerCertificate server;
        server.subject = QStringLiteral("CN=example.test,O=Example");
        server.issuer = QStringLiteral("CN=Test Authority");
        server.notBefore = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        server.notAfter = QDateTime(QDate(2027, 1, 1), QTime(12, 30), Qt::UTC);
        server.sha256 = QStringLiteral("01:AB");
        server.verified = true;
        added[0].server = server;
        added[0].pinnedCertificate = recordFile(QStringLiteral("%1-server.pem").arg(second.port()));
        server.verified = false;
        server.problem = QStringLiteral("self-signed");
        added[1].server = server;
        for (const TunnelEntry& entry : added) {
            QString error;
            QVERIFY2(record_->add(entry, &error), qPrintable(error));
        }
        QCOMPARE(modeOf(folders_->runtimeFolder() + QStringLiteral("/dravel")), 0700);
        QVERIFY(QFile::exists(recordFile(QStringLiteral("%1.json").arg(first.port()))));

        // A later tunnel on a port replaces the earlier entry.
        added[2].targetHost = QStringLiteral("other.test");
        QVERIFY(record_->add(added[2]));

        std::sort(added.begin(), added.end(), [](auto& a, auto& b) { return a.listenPort < b.listenPort; });
        const tunnel::TunnelRecordRead read = record_->read();
        QCOMPARE(read.error, QString());
        QCOMPARE(read.warnings, QStringList());
        QVERIFY(read.running == added);
    }

    void staleEntryIsDropped_data()
    {
        QTest::addColumn<bool>("reusedId");
        QTest::newRow("process_has_ended") << false;
        QTest::newRow("id_now_names_another_process") << true;
    }
    void staleEntryIsDropped()
    {
        QFETCH(bool, reusedId);
        ListenerProcess running, stale;
        QVERIFY(running.listening() && stale.listening());
        tunnel::ProcessIdentity staleIdentity = stale.identity();
        if (reusedId)
            ++staleIdentity.startTime; // the id runs, but as a process started at another time
        else
            stale.end();
        // Both tunnels were pinned: an ended tunnel's pin goes with its entry.
        TunnelEntry runningEntry = entryFor(running.port(), running.identity());
        TunnelEntry staleEntry = entryFor(stale.port(), staleIdentity);
        for (TunnelEntry* entry : {&runningEntry, &staleEntry}) {
            QString error;
            const auto pin = record_->keepPin(entry->listenPort, "pem", &error);
            QVERIFY2(pin, qPrintable(error));
            QCOMPARE(modeOf(*pin), 0600);
            entry->pinnedCertificate = *pin;
            QVERIFY(record_->add(*entry));
        }

        const tunnel::TunnelRecordRead read = record_->read();
        QCOMPARE(read.warnings, QStringList());
        QVERIFY(read.running == QList<TunnelEntry>{runningEntry});
        QVERIFY(!QFile::exists(recordFile(QStringLiteral("%1.json").arg(stale.port()))));
        QVERIFY(!QFile::exists(staleEntry.pinnedCertificate));
        QVERIFY(QFile::exists(recordFile(QStringLiteral("%1.json").arg(running.port()))));
        QVERIFY(QFile::exists(runningEntry.pinnedCertificate));
    }

    void brokenEntryIsSkippedWithWarning_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");

        // Every row is a valid entry of this very process with one fault.
        const QJsonObject good = tunnel::tunnelEntryToJson(entryFor(7, self()));
        const auto with = [&good](const char* key, const QJsonValue& value) {
            QJsonObject object = good;
            if (value.isUndefined())
                object.remove(QLatin1String(key));
            else
                object.insert(QLatin1String(key), value);
            return QJsonDocument(object).toJson();
        };
        QTest::newRow("empty_file") << "7.json" << QByteArray() << "not JSON";
        QTest::newRow("not_json") << "7.json" << QByteArray("{\"listenPort\": 7,") << "not JSON";
        QTest::newRow("json_array") << "7.json" << QByteArray("[]") << "not a JSON object";
        QTest::newRow("pid_missing") << "7.json" << with("pid", QJsonValue::Undefined) << "\"pid\"";
        QTest::newRow("pid_with_fraction") << "7.json" << with("pid", 12.5) << "\"pid\"";
        QTest::newRow("pid_as_text") << "7.json" << with("pid", QString::number(::getpid())) << "\"pid\"";
        QTest::newRow("listen_port_out_of_range") << "70000.json" << with("listenPort", 70000) << "\"listenPort\"";
        QTest::newRow("certificate_not_text") << "7.json" << with("certificate", 1) << "\"certificate\"";
        QTest::newRow("start_time_negative") << "7.json" << with("processStartTime", -1) << "\"processStartTime\"";
        QTest::newRow("started_not_a_time")
            << "7.json" << with("started", QStringLiteral("yesterday")) << "\"started\"";
        QTest::newRow("unknown_front_end") << "7.json" << with("startedBy", QStringLiteral("Other")) << "\"startedBy\"";
        QTest::newRow("file_names_another_port") << "8.json" << with("listenPort", 7) << "describes port 7";
        QTest::newRow("oversized") << "7.json" << QByteArray(70 * 1024, ' ') + with("listenPort", 7) << "larger than";
        QTest::newRow("server_certificate_not_an_object")
            << "7.json" << with("serverCertificate", 3) << "\"serverCertificate\"";
        tunnel::ServerCertificate valid;
        valid.notBefore = valid.notAfter = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        QJsonObject server = tunnel::serverCertificateToJson(valid);
        server.insert(QLatin1String("notAfter"), QStringLiteral("soon"));
        QTest::newRow("server_certificate_with_a_broken_time")
            << "7.json" << with("serverCertificate", server) << "\"notAfter\"";
        QTest::newRow("pinned_certificate_empty")
            << "7.json" << with("pinnedCertificate", QString()) << "\"pinnedCertificate\"";
    }

    void entryOfAnEarlierVersionReads()
    {
        // Written before the server's certificate was recorded: neither key is there.
        QJsonObject earlier = tunnel::tunnelEntryToJson(entryFor(7, self()));
        earlier.remove(QLatin1String("serverCertificate"));
        earlier.remove(QLatin1String("pinnedCertificate"));
        QCOMPARE(record_->read().error, QString()); // makes the record's folder
        QVERIFY(writeFile(recordFile(QStringLiteral("7.json")), QJsonDocument(earlier).toJson()));
        const tunnel::TunnelRecordRead read = record_->read();
        QCOMPARE(read.warnings, QStringList());
        QVERIFY(read.running == QList<TunnelEntry>{entryFor(7, self())});
    }
    void brokenEntryIsSkippedWithWarning()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        ListenerProcess listener;
        QVERIFY(listener.listening());
        const TunnelEntry good = entryFor(listener.port(), listener.identity());
        QVERIFY(record_->add(good));
        QVERIFY(writeFile(recordFile(fileName), content));

        const tunnel::TunnelRecordRead read = record_->read();
        QVERIFY(read.running == QList<TunnelEntry>{good});
        QCOMPARE(read.warnings.size(), 1);
        QVERIFY2(read.warnings[0].contains(recordFile(fileName)) && read.warnings[0].contains(reason),
                 qPrintable(read.warnings[0]));
        QCOMPARE(readFile(recordFile(fileName)), content); // left as found
    }

    void removeDropsOnlyTheSameListener()
    {
        const TunnelEntry entry = entryFor(5, self());
        QVERIFY(record_->add(entry));
        TunnelEntry other = entry;
        ++other.listener.startTime;
        QVERIFY(!record_->remove(other));
        QCOMPARE(record_->read().running.size(), 1);
        QVERIFY(record_->remove(entry));
        QCOMPARE(record_->read().running.size(), 0);
        QVERIFY(!record_->remove(entry));
    }

    void invalidEntryIsNotAdded_data()
    {
        QTest::addColumn<int>("listenPort");
        QTest::addColumn<qint64>("pid");
        QTest::newRow("listen_port_zero") << 0 << qint64(::getpid());
        QTest::newRow("listen_port_above_65535") << 65536 << qint64(::getpid());
        QTest::newRow("no_process") << 1100 << qint64(0);
    }
    void invalidEntryIsNotAdded()
    {
        QFETCH(int, listenPort);
        QFETCH(qint64, pid);
        QString error;
        QVERIFY(!record_->add(entryFor(listenPort, {pid, self().startTime}), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(QDir(folders_->runtimeFolder() + QStringLiteral("/dravel")).entryList(QDir::Files), QStringList());
    }

    void folderFollowsTheRuntimeFolder_data()
    {
        QTest::addColumn<QString>("runtimeSetting");
        QTest::addColumn<bool>("inRuntimeFolder");
        QTest::newRow("runtime_folder_set") << "set" << true;
        QTest::newRow("runtime_folder_unset") << "unset" << false;
        QTest::newRow("runtime_folder_empty") << "" << false;
        QTest::newRow("runtime_folder_relative") << "relative" << false;
        QTest::newRow("runtime_folder_missing") << "missing" << false;
    }
    void folderFollowsTheRuntimeFolder()
    {
        QFETCH(QString, runtimeSetting);
        QFETCH(bool, inRuntimeFolder);
        QTemporaryDir temporary;
        const ScopedEnvironment tmp("TMPDIR", QFile::encodeName(temporary.path()));
        std::unique_ptr<ScopedEnvironment> runtime;
        if (runtimeSetting == QLatin1String("unset"))
            runtime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR");
        else if (runtimeSetting == QLatin1String("relative"))
            runtime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", "run/user");
        else if (runtimeSetting == QLatin1String("missing"))
            runtime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR",
                                                          QFile::encodeName(folders_->runtimeFolder() + "/gone"));
        else if (runtimeSetting.isEmpty())
            runtime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", "");

        const QString expected = inRuntimeFolder ? folders_->runtimeFolder() + QStringLiteral("/dravel")
                                                 : temporary.path() + QStringLiteral("/dravel-%1").arg(::geteuid());
        const tunnel::RecordFolder folder = platform::tunnelRecordFolder();
        QCOMPARE(folder.error, QString());
        QCOMPARE(folder.path, expected);
        QCOMPARE(modeOf(expected), 0700);

        const TunnelEntry entry = entryFor(9, self());
        QVERIFY(record_->add(entry));
        QVERIFY(QFile::exists(expected + QStringLiteral("/9.json")));
        QVERIFY(record_->read().running == QList<TunnelEntry>{entry});
    }

    void unsafeFolderIsRefused_data()
    {
        QTest::addColumn<bool>("inRuntimeFolder");
        QTest::addColumn<QString>("prepared");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fallback_is_a_link_to_a_folder") << false << "link"
                                                        << "is a symbolic link";
        QTest::newRow("fallback_is_a_file") << false << "file"
                                            << "is not a folder";
        QTest::newRow("fallback_open_to_the_group") << false << "0750"
                                                    << "has mode 750";
        QTest::newRow("fallback_open_to_everyone") << false << "0777"
                                                   << "has mode 777";
        QTest::newRow("fallback_of_another_user") << false << "foreign"
                                                  << "belongs to another user";
        QTest::newRow("runtime_entry_folder_is_a_link") << true << "link"
                                                        << "is a symbolic link";
    }
    void unsafeFolderIsRefused()
    {
        QFETCH(bool, inRuntimeFolder);
        QFETCH(QString, prepared);
        QFETCH(QString, reason);
        QTemporaryDir temporary, linkTarget;
        const ScopedEnvironment tmp("TMPDIR", QFile::encodeName(temporary.path()));
        std::unique_ptr<ScopedEnvironment> unsetRuntime;
        if (!inRuntimeFolder)
            unsetRuntime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR");
        const QString path = inRuntimeFolder ? folders_->runtimeFolder() + QStringLiteral("/dravel")
                                             : temporary.path() + QStringLiteral("/dravel-%1").arg(::geteuid());
        const QByteArray name = QFile::encodeName(path);
        if (prepared == QLatin1String("link")) {
            QVERIFY(::chmod(QFile::encodeName(linkTarget.path()).constData(), 0700) == 0);
            QVERIFY(QFile::link(linkTarget.path(), path));
        } else if (prepared == QLatin1String("file")) {
            QVERIFY(writeFile(path, "x"));
        } else if (prepared == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QVERIFY(::mkdir(name.constData(), 0700) == 0);
            QVERIFY(::chown(name.constData(), 65534, 65534) == 0);
        } else {
            QVERIFY(::mkdir(name.constData(), 0700) == 0);
            QVERIFY(::chmod(name.constData(), prepared.toUInt(nullptr, 8)) == 0);
        }

        const tunnel::RecordFolder folder = platform::tunnelRecordFolder();
        QVERIFY2(folder.error.contains(path) && folder.error.contains(reason), qPrintable(folder.error));
        QCOMPARE(folder.path, QString());
        QString error;
        QVERIFY(!record_->add(entryFor(9, self()), &error));
        QCOMPARE(error, folder.error);
        QCOMPARE(record_->read().error, folder.error);
        QCOMPARE(QDir(linkTarget.path()).entryList(QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_tunnelrecord)
#include "tst_tunnelrecord.moc"
