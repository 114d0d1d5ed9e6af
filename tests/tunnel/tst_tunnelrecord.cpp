/*
 * Tests the record of running tunnels on disk: one JSON file per listening port, with an optional
 * pinned certificate beside it, in a folder of mode 0700. Each test gets fresh folders and a fresh
 * record from init, and entries name either this process or a ListenerProcess, because reading
 * drops entries whose process is gone. Faulty files, folders and file systems are set up directly
 * with system calls, and the record is then expected to report them and leave things as they were.
 * Some tests mount file systems, so main enters a private mount namespace before Qt starts and
 * stores the outcome in privateMountsProblem, which Mount consults before it mounts.
 */
#include "ListenerProcess.h"
#include "ScopedEnvironment.h"
#include "TestFolders.h"
#include "TunnelCommands.h"
#include "platform/TunnelServices.h"
#include "tunnel/TunnelEntryJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using tunnel::StartedBy;
using tunnel::TunnelEntry;

namespace {

// The fields not given as arguments are constants, so two calls with the same arguments give equal
// entries. Tests rely on that when they compare a read entry with a newly built one.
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

// This process lives as long as the tests do, so an entry that names it does not go stale while it
// is being checked.
tunnel::ProcessIdentity self()
{
    return *platform::processIdentity(::getpid());
}

// A file that cannot be opened gives the same empty array as an empty file.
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
    // lstat does not follow a link, so a link is judged by itself and not by its target. The mask
    // drops the file type but keeps the set-id and sticky bits, so a comparison with 0700 fails if
    // one of those is set.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Used for the reasons of skipped rows and also for the expected texts of ENOSPC and ENOTDIR,
// which must turn up in the record's own errors.
QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Empty once this test runs in a mount namespace of its own, whose mounts reach no other process;
// else why the rows that mount file systems are skipped.
QString privateMountsProblem = QStringLiteral("not tried");

// Made for files under /proc: they exist already, so there is no O_CREAT, and the kernel wants an
// id map in a single write. When the write fails and the close succeeds, errno still holds the
// write's error for the caller.
bool writeSmallFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), text.size()) == text.size();
    return ::close(fd) == 0 && written;
}

// Returns an empty text on success, else the reason. It changes the whole process and is not
// undone, so it is called once, from main.
QString makePrivateMounts()
{
    // Root may mount already and needs only the mount namespace; another user must first gain that
    // right through a user namespace.
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("no mount namespace of its own: ") + systemText(errno);
    } else {
        // A user namespace that maps this user to itself lends the right to mount there.
        const QByteArray uid = QByteArray::number(::geteuid()), gid = QByteArray::number(::getegid());
        // The ids are read before this call because, until the maps are written, geteuid and
        // getegid in the new namespace report the overflow id.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return QStringLiteral("no user and mount namespace of its own: ") + systemText(errno);
        // Without privileges the kernel accepts a gid map only after setgroups is denied, so that
        // file goes first. A map line reads inside id, outside id, count: for user 1000 it is
        // "1000 1000 1". The chain stops at the first failure, which keeps errno that of the
        // failed step.
        if (!writeSmallFile("/proc/self/setgroups", "deny")
            || !writeSmallFile("/proc/self/uid_map", uid + ' ' + uid + " 1")
            || !writeSmallFile("/proc/self/gid_map", gid + ' ' + gid + " 1"))
            return QStringLiteral("the user namespace could not map this user: ") + systemText(errno);
    }
    // Mounts copied into a new namespace can still pass events on to the ones they were copied
    // from. Making the whole tree private ends that, so what the tests mount does not appear
    // outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("the mounts could not be made private: ") + systemText(errno);
    return {};
}

// A file system mounted on a folder for one test, in the test's own mount namespace; unmounted when it goes.
class Mount
{
public:
    // A small tmpfs of this user, mode 0700.
    static std::unique_ptr<Mount> tmpfs(const QString& target, int kilobytes)
    {
        // The constructor is private, so make_unique cannot reach it. An object comes back even
        // when mounting fails; callers must look at problem() before they use the folder.
        auto made = std::unique_ptr<Mount>(new Mount(target));
        // The root of a tmpfs has its own owner and mode, which hide those of the folder beneath.
        // Without these options the record would reject the folder for its mode or owner and never
        // get as far as writing.
        const QByteArray options = QStringLiteral("size=%1k,mode=0700,uid=%2,gid=%3")
                                       .arg(kilobytes)
                                       .arg(::geteuid())
                                       .arg(::getegid())
                                       .toLatin1();
        made->mount("tmpfs", "tmpfs", 0, options.constData());
        return made;
    }
    // The folder itself, again, read-only.
    static std::unique_ptr<Mount> readOnly(const QString& target)
    {
        auto made = std::unique_ptr<Mount>(new Mount(target));
        const QByteArray name = QFile::encodeName(target);
        // Read-only takes two calls, because a plain bind ignores MS_RDONLY; only the remount
        // applies it. The remount is tried only after the bind worked, as it would otherwise be
        // aimed at whatever file system holds the folder.
        if (made->mount(name.constData(), nullptr, MS_BIND, nullptr))
            made->mount(nullptr, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
        return made;
    }
    // Also covers a bind whose remount failed: the bind was counted, so it is taken down.
    // MNT_DETACH lets the unmount succeed even while a file there is still open.
    ~Mount()
    {
        if (mounts_ > 0)
            ::umount2(target_.constData(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    // Empty when mounted; else why not.
    const QString& problem() const { return problem_; }

private:
    // Starts out with the namespace's problem, if there is one. mount() then refuses at once, so
    // no mount is tried in the namespace shared with other processes.
    explicit Mount(const QString& target)
        : target_(QFile::encodeName(target))
        , problem_(privateMountsProblem)
    {
    }

    // The first problem stays: once problem_ is set, later calls do nothing and return false.
    bool mount(const char* source, const char* type, unsigned long flags, const char* options)
    {
        if (!problem_.isEmpty())
            return false;
        if (::mount(source, target_.constData(), type, flags, options) != 0) {
            problem_ = QStringLiteral("mount on %1: %2").arg(QFile::decodeName(target_), systemText(errno));
            return false;
        }
        // A remount changes the mount already there and adds none, so there is nothing more to
        // undo for it.
        if (!(flags & MS_REMOUNT))
            ++mounts_;
        return true;
    }

    // Kept in encoded form because the destructor passes the same bytes to umount2.
    QByteArray target_;
    QString problem_;
    int mounts_ = 0;
};

// Fills the file system of `folder` up to its last byte; false when it did not fill.
bool fillUp(const QString& folder)
{
    // The filler stays behind after this function, as deleting it would free the space again. The
    // caller expects it in the folder's listing.
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    // A short write counts as progress and the loop goes on; it ends at the first call that writes
    // nothing.
    while (::write(fd, block.constData(), block.size()) > 0) { }
    // Read before close, which could overwrite errno. Only ENOSPC means full; another error, such
    // as a failing disk, gives false.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// The exit code starts at -1 so that a result never filled in does not look like success.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the list command with strings in place of the standard streams, so that tests can compare
// its exit code and both outputs.
Run listed(tunnel::TunnelRecord& record)
{
    Run result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    result.exitCode = listTunnels(record, out, err);
    out.flush();
    err.flush();
    return result;
}

} // namespace

class tst_tunnelrecord : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestFolders> folders_; // the runtime folder of the record among them
    std::unique_ptr<tunnel::TunnelRecord> record_;

    // Only builds the path; it creates nothing and assumes the record lives in the runtime folder.
    // Tests that send the record elsewhere work out their own path.
    QString recordFile(const QString& name) const
    {
        return folders_->runtimeFolder() + QStringLiteral("/dravel/") + name;
    }

private slots:
    // QTest calls this before every test function and again before every data row, so rows share
    // no files. The folders are set up before the record that will use them.
    void init()
    {
        folders_ = std::make_unique<TestFolders>();
        record_ = platform::makeTunnelRecord();
    }

    // Runs after failed and skipped rows too. The record goes first, while its folder still
    // exists.
    void cleanup()
    {
        record_.reset();
        folders_.reset();
    }

    void entriesReadBackSortedByPort()
    {
        ListenerProcess first, second, third;
        QVERIFY(first.listening() && second.listening() && third.listening());
        // The three entries cover different shapes: one with a verified server certificate and a
        // pin, one with an unverified certificate and its problem, and one with neither.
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
        // Only the path is recorded here and no such file is written; the entry must still read
        // back unchanged and without a warning.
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
        // Same port and same listener, different target host. The comparison below would fail if
        // the old host came back or if the port were listed twice.
        QVERIFY(record_->add(added[2]));

        // List equality depends on order, so the expected entries are sorted the way read() is
        // expected to return them.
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
    // A process is identified by its id and its start time together. One row ends the process, the
    // other keeps the id alive with a start time that is off by one, and both must count as ended.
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
        // The pin comes before the entry because the entry has to carry the path that keepPin
        // returns. The loop uses pointers so that this path reaches the entries compared below.
        for (TunnelEntry* entry : {&runningEntry, &staleEntry}) {
            QString error;
            const auto pin = record_->keepPin(entry->listenPort, "pem", &error);
            QVERIFY2(pin, qPrintable(error));
            QCOMPARE(modeOf(*pin), 0600);
            entry->pinnedCertificate = *pin;
            QVERIFY(record_->add(*entry));
        }

        // read() itself does the tidying: it is the only call between adding the entries and
        // checking which files are left.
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
        // Copies the good object on each call, so faults do not add up across rows. An undefined
        // value removes the key; any other value replaces it.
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
        // The file name agrees with the port, so the range is the only fault; 65535 is the highest
        // port.
        QTest::newRow("listen_port_out_of_range") << "70000.json" << with("listenPort", 70000) << "\"listenPort\"";
        QTest::newRow("certificate_not_text") << "7.json" << with("certificate", 1) << "\"certificate\"";
        QTest::newRow("start_time_negative") << "7.json" << with("processStartTime", -1) << "\"processStartTime\"";
        QTest::newRow("started_not_a_time")
            << "7.json" << with("started", QStringLiteral("yesterday")) << "\"started\"";
        QTest::newRow("unknown_front_end") << "7.json" << with("startedBy", QStringLiteral("Other")) << "\"startedBy\"";
        // The reverse case: port 7 is valid in itself, but the name 8.json claims another one.
        QTest::newRow("file_names_another_port") << "8.json" << with("listenPort", 7) << "describes port 7";
        // Spaces before a JSON object are legal, so these 71680 bytes of padding leave the content
        // valid and only the size is wrong.
        QTest::newRow("oversized") << "7.json" << QByteArray(70 * 1024, ' ') + with("listenPort", 7) << "larger than";
        QTest::newRow("server_certificate_not_an_object")
            << "7.json" << with("serverCertificate", 3) << "\"serverCertificate\"";
        // Both times are valid at first, and then one is replaced by "soon". The warning must name
        // the inner key "notAfter", not just the object around it.
        tunnel::ServerCertificate valid;
        valid.notBefore = valid.notAfter = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        QJsonObject server = tunnel::serverCertificateToJson(valid);
        server.insert(QLatin1String("notAfter"), QStringLiteral("soon"));
        QTest::newRow("server_certificate_with_a_broken_time")
            << "7.json" << with("serverCertificate", server) << "\"notAfter\"";
        // Leaving this key out is fine, as the next test shows, but an empty text is not taken to
        // mean the same.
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
        // entryFor sets neither a server certificate nor a pin, so equality here shows that absent
        // keys read as unset fields.
        QVERIFY(read.running == QList<TunnelEntry>{entryFor(7, self())});
    }
    void brokenEntryIsSkippedWithWarning()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        // The good entry belongs to a live process of its own, which shows that one broken file
        // does not keep the others from being read.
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
        // Unlike a stale entry, which is deleted, a file that cannot be understood is kept.
        QCOMPARE(readFile(recordFile(fileName)), content); // left as found
    }

    // remove() compares the listener as well as the port. Raising the start time by one mimics a
    // different process that got the same id: the call must return false and leave the file. It
    // also returns false when the entry is already gone.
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
        // The start time is real, so in each row either the port or the process id is the single
        // fault.
        QVERIFY(!record_->add(entryFor(listenPort, {pid, self().startTime}), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(QDir(folders_->runtimeFolder() + QStringLiteral("/dravel")).entryList(QDir::Files), QStringList());
    }

    // The words in the rows are turned into environment settings by the test. An empty, relative
    // or nonexistent runtime folder must lead to the same fallback as an unset one: first the
    // state folder, then .local/state in the home folder.
    void folderFollowsTheRuntimeFolder_data()
    {
        QTest::addColumn<QString>("runtimeSetting");
        QTest::addColumn<QString>("stateSetting"); // "set", "unset" or "relative"
        QTest::addColumn<QString>("expected"); // "runtime", "state" or "home"
        QTest::newRow("runtime_folder_set") << "set"
                                            << "set"
                                            << "runtime";
        QTest::newRow("runtime_folder_unset") << "unset"
                                              << "set"
                                              << "state";
        QTest::newRow("runtime_folder_empty") << ""
                                              << "set"
                                              << "state";
        QTest::newRow("runtime_folder_relative") << "relative"
                                                 << "set"
                                                 << "state";
        QTest::newRow("runtime_folder_missing") << "missing"
                                                << "set"
                                                << "state";
        QTest::newRow("no_runtime_nor_state_folder") << "unset"
                                                     << "unset"
                                                     << "home";
        QTest::newRow("no_runtime_folder_and_a_relative_state_folder") << "unset"
                                                                       << "relative"
                                                                       << "home";
    }
    void folderFollowsTheRuntimeFolder()
    {
        QFETCH(QString, runtimeSetting);
        QFETCH(QString, stateSetting);
        QFETCH(QString, expected);
        QTemporaryDir temporary, home;
        const ScopedEnvironment tmp("TMPDIR", QFile::encodeName(temporary.path()));
        const ScopedEnvironment homeSetting("HOME", QFile::encodeName(home.path()));
        // A pointer left null leaves that variable as init set it up, which is what "set" means in
        // the rows. Those assigned must live to the end of the test, since the record is used
        // under them.
        std::unique_ptr<ScopedEnvironment> runtime, state;
        if (runtimeSetting == QLatin1String("unset"))
            runtime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR");
        else if (runtimeSetting == QLatin1String("relative"))
            runtime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", "run/user");
        else if (runtimeSetting == QLatin1String("missing"))
            runtime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR",
                                                          QFile::encodeName(folders_->runtimeFolder() + "/gone"));
        else if (runtimeSetting.isEmpty())
            runtime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", "");
        if (stateSetting == QLatin1String("unset"))
            state = std::make_unique<ScopedEnvironment>("XDG_STATE_HOME");
        else if (stateSetting == QLatin1String("relative"))
            state = std::make_unique<ScopedEnvironment>("XDG_STATE_HOME", "state");
        // The folders above the record's are made as the user's umask has it; the record's own is 0700.
        const mode_t umask = ::umask(027);
        // The umask belongs to the whole process, and a failing QCOMPARE returns early; the guard
        // restores it on that path too.
        const auto restoreUmask = qScopeGuard([umask] { ::umask(umask); });

        const QString path = expected == QLatin1String("runtime")
            ? folders_->runtimeFolder() + QStringLiteral("/dravel")
            : expected == QLatin1String("state") ? folders_->stateFolder() + QStringLiteral("/dravel")
                                                 : home.path() + QStringLiteral("/.local/state/dravel");
        // This call creates the folder as well as naming it, which is why its mode can be checked
        // straight away.
        const tunnel::RecordFolder folder = platform::tunnelRecordFolder();
        QCOMPARE(folder.error, QString());
        QCOMPARE(folder.path, path);
        QCOMPARE(modeOf(path), 0700);
        if (expected == QLatin1String("home")) {
            // 0777 without the bits of umask 027 is 0750.
            QCOMPARE(modeOf(home.path() + QStringLiteral("/.local")), 0750);
            QCOMPARE(modeOf(home.path() + QStringLiteral("/.local/state")), 0750);
        }

        // The record was made in init, before these settings changed, yet it must write to the new
        // folder. It therefore has to look the folder up when used and not when constructed.
        const TunnelEntry entry = entryFor(9, self());
        QVERIFY(record_->add(entry));
        QVERIFY(QFile::exists(path + QStringLiteral("/9.json")));
        QVERIFY(record_->read().running == QList<TunnelEntry>{entry});
        // Nothing in the shared temporary folder, where anyone could have made the name first.
        QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void unusableFolderIsReported_data()
    {
        QTest::addColumn<bool>("inRuntimeFolder");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        const QList<std::pair<const char*, QString>> faults{
            {"mode_500", QStringLiteral("has mode 500 instead of 700")},
            {"link", QStringLiteral("is a symbolic link")},
            {"file", QStringLiteral("is not a folder")},
            {"another_owner", QStringLiteral("belongs to another user")},
            {"open_to_the_group", QStringLiteral("has mode 750 instead of 700")},
            {"world_writable", QStringLiteral("has mode 777 instead of 700")},
            {"read_only_file_system", QStringLiteral("is on a read-only file system")},
        };
        // Each fault is tried in both places, which gives 14 rows with names such as
        // "runtime_link" and "state_link".
        for (const bool inRuntimeFolder : {true, false})
            for (const auto& [fault, reason] : faults)
                QTest::addRow("%s_%s", inRuntimeFolder ? "runtime" : "state", fault)
                    << inRuntimeFolder << QString::fromLatin1(fault) << reason;
        // Here the parent is at fault: the state folder is a plain file, so nothing can be created
        // below it and the system answers ENOTDIR.
        QTest::newRow("state_folder_is_a_file") << false << "state_is_a_file" << systemText(ENOTDIR);
    }
    void unusableFolderIsReported()
    {
        QFETCH(bool, inRuntimeFolder);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QTemporaryDir linkTarget, scratch;
        std::unique_ptr<ScopedEnvironment> unsetRuntime, stateIsAFile;
        if (!inRuntimeFolder)
            unsetRuntime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR");
        QString path
            = (inRuntimeFolder ? folders_->runtimeFolder() : folders_->stateFolder()) + QStringLiteral("/dravel");
        if (fault == QLatin1String("state_is_a_file")) {
            const QString state = scratch.filePath(QStringLiteral("state"));
            QVERIFY(writeFile(state, "x"));
            stateIsAFile = std::make_unique<ScopedEnvironment>("XDG_STATE_HOME", QFile::encodeName(state));
            path = state + QStringLiteral("/dravel");
        }
        const QByteArray name = QFile::encodeName(path);
        std::unique_ptr<Mount> mount;
        if (fault == QLatin1String("link")) {
            // The link's target has the right owner and mode, so being a link is the only reason
            // left to refuse it.
            QVERIFY(::chmod(QFile::encodeName(linkTarget.path()).constData(), 0700) == 0);
            QVERIFY(QFile::link(linkTarget.path(), path));
        } else if (fault == QLatin1String("file")) {
            QVERIFY(writeFile(path, "x"));
        } else if (fault != QLatin1String("state_is_a_file")) {
            // The folder begins in an acceptable state and the branches below then spoil one
            // property of it.
            QVERIFY(::mkdir(name.constData(), 0700) == 0);
            if (fault == QLatin1String("another_owner")) {
                if (::geteuid() != 0)
                    QSKIP("giving a folder to another user needs root");
                QVERIFY(::chown(name.constData(), 65534, 65534) == 0);
            } else if (fault == QLatin1String("read_only_file_system")) {
                // Held in a variable of the outer scope so that the folder stays read-only during
                // all the checks below.
                mount = Mount::readOnly(path);
                if (!mount->problem().isEmpty())
                    QSKIP(qPrintable(QStringLiteral("no read-only file system to try: ") + mount->problem()));
            } else {
                const mode_t mode = fault == QLatin1String("mode_500") ? 0500
                    : fault == QLatin1String("open_to_the_group")      ? 0750
                                                                       : 0777;
                // mkdir would filter the mode through the umask: with 022, 0777 would come out as
                // 0755. chmod sets it exactly.
                QVERIFY(::chmod(name.constData(), mode) == 0);
            }
        }

        const tunnel::RecordFolder folder = platform::tunnelRecordFolder();
        QVERIFY2(folder.error.contains(path) && folder.error.contains(reason), qPrintable(folder.error));
        QCOMPARE(folder.path, QString());
        QString error;
        // Adding, keeping a pin and reading must each stop at the folder and pass on the very same
        // error.
        QVERIFY(!record_->add(entryFor(9, self()), &error));
        QCOMPARE(error, folder.error);
        // Emptied so that the text from add() cannot stand in for one that keepPin failed to set.
        error.clear();
        QVERIFY(!record_->keepPin(9, "pem", &error));
        QCOMPARE(error, folder.error);
        QCOMPARE(record_->read().error, folder.error);
        // The list says why, never that no tunnel runs.
        const Run list = listed(*record_);
        QCOMPARE(list.exitCode, 1);
        QCOMPARE(list.out, QString());
        QCOMPARE(list.err, QStringLiteral("Dravel: ") + folder.error + QLatin1Char('\n'));
        // In the link row this shows that nothing was written through the link; in the other rows
        // the folder is simply unused.
        QCOMPARE(QDir(linkTarget.path()).entryList(QDir::Files), QStringList());
    }

    void failedWriteLeavesTheRecordAsItWas()
    {
        const QString folder = folders_->runtimeFolder() + QStringLiteral("/dravel");
        // A mount point has to exist beforehand, so the test makes the folder instead of leaving
        // that to the record.
        QVERIFY(::mkdir(QFile::encodeName(folder).constData(), 0700) == 0);
        const auto mount = Mount::tmpfs(folder, 64);
        if (!mount->problem().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + mount->problem()));
        ListenerProcess listener;
        QVERIFY(listener.listening());
        const TunnelEntry first = entryFor(listener.port(), listener.identity());
        QVERIFY(record_->add(first));
        const QString entryFile = recordFile(QStringLiteral("%1.json").arg(listener.port()));
        // Saved while there is still room, to be compared byte for byte after the failed writes.
        const QByteArray written = readFile(entryFile);
        QVERIFY(fillUp(folder));

        // A later entry for the same port, one for another port, and a pin: none fits.
        TunnelEntry later = first;
        later.targetHost = QStringLiteral("later.test");
        // Has to differ from the listener's port, so 10 steps in should that port happen to be 9.
        TunnelEntry other = entryFor(listener.port() == 9 ? 10 : 9, listener.identity());
        const QString full = systemText(ENOSPC);
        for (const TunnelEntry& entry : {later, other}) {
            QString error;
            QVERIFY(!record_->add(entry, &error));
            const QString file = recordFile(QStringLiteral("%1.json").arg(entry.listenPort));
            // The message must name the entry's final file, even if the bytes were first meant for
            // a temporary one.
            QVERIFY2(error.contains(file) && error.contains(full), qPrintable(error));
        }
        QString error;
        QVERIFY(!record_->keepPin(listener.port(), QByteArray(8192, 'p'), &error));
        QVERIFY2(error.contains(recordFile(QStringLiteral("%1-server.pem").arg(listener.port())))
                     && error.contains(full),
                 qPrintable(error));

        QCOMPARE(readFile(entryFile), written);
        // Hidden files are included so that a leftover temporary file would be noticed. The list
        // is sorted by name, which puts the digits of the port before "filler".
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{QStringLiteral("%1.json").arg(listener.port()), QStringLiteral("filler")}));
        QVERIFY(record_->read().running == QList<TunnelEntry>{first});
    }

    void entryReplacesALinkWithoutWritingThroughIt()
    {
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside, "kept"));
        QCOMPARE(record_->read().error, QString()); // makes the record's folder
        // The first argument is the target, the second the link. Both names the record will write
        // to now lead to the outside file.
        QVERIFY(QFile::link(outside, recordFile(QStringLiteral("9.json"))));
        QVERIFY(QFile::link(outside, recordFile(QStringLiteral("9-server.pem"))));
        const TunnelEntry entry = entryFor(9, self());
        QVERIFY(record_->add(entry));
        // The error pointer is optional; the returned path alone tells whether the pin was kept.
        const auto pin = record_->keepPin(9, "pem", nullptr);
        QVERIFY(pin);
        // Writing to the opened name would have followed the link and replaced "kept". The link
        // itself must give way to a regular file of mode 0600.
        QCOMPARE(readFile(outside), QByteArray("kept"));
        QVERIFY(!QFileInfo(recordFile(QStringLiteral("9.json"))).isSymLink());
        QCOMPARE(modeOf(recordFile(QStringLiteral("9.json"))), 0600);
        QCOMPARE(readFile(*pin), QByteArray("pem"));
        QVERIFY(record_->read().running == QList<TunnelEntry>{entry});
    }
};

int main(int argc, char** argv)
{
    // Before Qt starts a thread: a process of several threads cannot enter a user namespace.
    privateMountsProblem = makePrivateMounts();
    // This main is written out because the usual QTest macro would create the application first. A
    // problem with the namespace does not end the run: its text is stored, and only the rows that
    // need a mount are skipped with it.
    QCoreApplication application(argc, argv);
    tst_tunnelrecord test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tunnelrecord.moc"
