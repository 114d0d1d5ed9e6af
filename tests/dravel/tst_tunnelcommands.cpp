/*
 * Checks the list and stop commands as functions, called in this process with a tunnel record and
 * two text streams that end in strings. For each case init() supplies fresh folders and a fresh
 * record; the case adds entries that name real processes, runs a command through run(), and
 * compares the exit code, both texts and which processes are still alive. Listener processes play
 * the tunnels. Several entries are wrong on purpose, with another start time, process or port,
 * because the commands may signal a process only if its entry truly identifies a running tunnel.
 */
#include "ListenerProcess.h"
#include "TestFolders.h"
#include "TunnelCommands.h"
#include "platform/linux/LaunchMark.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using tunnel::StartedBy;
using tunnel::TunnelEntry;

namespace {

// Short, so that the rows that need KILL stay quick; the commands' own default is longer.
constexpr std::chrono::milliseconds grace(500);

// What a command returned and wrote. The code starts at -1, which no case expects from a command.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Takes the command as a callable over two streams, so that commands with different arguments go
// through the same capture.
Run run(const std::function<int(QTextStream&, QTextStream&)>& command)
{
    Run result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    result.exitCode = command(out, err);
    // The streams may hold text back, so without the flushes the strings could lack some of it
    // when they are returned.
    out.flush();
    err.flush();
    return result;
}

// Target and start time are fixed, so the listing can be predicted to the letter; port, process,
// certificate and starter vary. Nothing checks that the process holds the port, which the cases
// with wrong entries make use of.
TunnelEntry entryFor(int32_t port, const tunnel::ProcessIdentity& listener, const QString& certificate = {},
                     StartedBy startedBy = StartedBy::Dravel)
{
    TunnelEntry entry;
    entry.listenPort = port;
    entry.targetHost = QStringLiteral("example.test");
    entry.targetPort = 8443;
    entry.certificate = certificate;
    entry.listener = listener;
    // In UTC, so the printed time does not depend on the time zone of the machine.
    entry.started = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
    entry.startedBy = startedBy;
    return entry;
}

// The system may give the id of an ended process to a new one, so an identity is the id together
// with the start time. One step added to the start time yields the entry of an earlier process
// whose id now belongs to somebody else.
tunnel::ProcessIdentity withOtherStartTime(tunnel::ProcessIdentity identity)
{
    ++identity.startTime;
    return identity;
}

// Expected when the entry's process does run but is no tunnel. An entry that matches no running
// process gets "no recorded tunnel runs on port" instead.
QString notATunnel(int32_t port)
{
    return QStringLiteral("Dravel: port %1: the recorded process is not a tunnel of Dravel; nothing was stopped\n")
        .arg(port);
}

// A running `sleep`, standing in for any process of the user that an entry may name; with `Mark::Launch` it
// carries a launch mark as the processes of a launch do. Killed, by its id, when this object goes.
class IdleProcess
{
public:
    enum class Mark { None, Launch };

    // Leaves started() false when `sleep` could not be run or its identity could not be read;
    // cases check that before they use the identity.
    explicit IdleProcess(Mark mark)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString name = QString::fromLatin1(platform::LaunchMark::variableName());
        // Taken out in both cases: a mark inherited from the surroundings of the test would make
        // an unmarked process look like one of a launch.
        environment.remove(name);
        if (mark == Mark::Launch)
            environment.insert(name, QStringLiteral("0123456789abcdef"));
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        // The identity is read from the running process, so it has the true start time and not
        // merely the id.
        if (process_.waitForStarted(5000))
            if (const auto identity = platform::processIdentity(process_.processId()))
                identity_ = *identity;
    }
    ~IdleProcess()
    {
        // `sleep` would go on for up to a minute. The wait collects the process, so none is left
        // behind for the next case.
        process_.kill();
        process_.waitForFinished(5000);
    }
    // The destructor kills the process, so exactly one object may answer for it.
    IdleProcess(const IdleProcess&) = delete;
    IdleProcess& operator=(const IdleProcess&) = delete;

    bool started() const { return identity_.pid > 0; }
    tunnel::ProcessIdentity identity() const { return identity_; }

private:
    QProcess process_;
    tunnel::ProcessIdentity identity_;
};

} // namespace

// Two lifetimes meet here: the named listeners and ended_ are made once for the whole run, whereas
// folders_ and record_ are replaced for each case, so no case sees the entries of another.
class tst_tunnelcommands : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestFolders> folders_; // the runtime folder of the record among them
    // Works inside folders_, so init() makes it after them and cleanup() drops it before them.
    std::unique_ptr<tunnel::TunnelRecord> record_;

    // Listed by name in the rows of the listing table.
    std::unique_ptr<ListenerProcess> withCertificate_, withoutCertificate_;
    // The identity of a listener that has run and ended, so an entry with it names no running
    // process.
    tunnel::ProcessIdentity ended_;

    // Turns a word from the listing table into an entry. The live listeners appear with their real
    // ports; "ended" and "reused_id" get 1 and 2, which keeps their files apart, and the broken
    // file of the listing case uses 3. A word not known here ends up as "reused_id", so a typing
    // error in a row would not be noticed at this point.
    TunnelEntry named(const QString& name) const
    {
        if (name == QLatin1String("with_certificate"))
            return entryFor(withCertificate_->port(), withCertificate_->identity(), QStringLiteral("/home/u/c.pem"),
                            StartedBy::Ostrand);
        if (name == QLatin1String("without_certificate"))
            return entryFor(withoutCertificate_->port(), withoutCertificate_->identity(), {}, StartedBy::DravelTunnel);
        if (name == QLatin1String("ended"))
            return entryFor(1, ended_);
        return entryFor(2, withOtherStartTime(withCertificate_->identity())); // "reused_id"
    }

private slots:
    void initTestCase()
    {
        withCertificate_ = std::make_unique<ListenerProcess>();
        withoutCertificate_ = std::make_unique<ListenerProcess>();
        // Started only to be ended again, which gives an identity that was once real instead of an
        // invented one.
        ListenerProcess gone;
        QVERIFY(withCertificate_->listening() && withoutCertificate_->listening() && gone.listening());
        // Read while the process is still running, before end().
        ended_ = gone.identity();
        gone.end();
    }

    void cleanupTestCase()
    {
        withCertificate_.reset();
        withoutCertificate_.reset();
    }

    void init()
    {
        // The folders come first, since the record is to be kept in the new runtime folder.
        folders_ = std::make_unique<TestFolders>();
        record_ = platform::makeTunnelRecord();
    }

    void cleanup()
    {
        record_.reset();
        folders_.reset();
    }

    void listShowsRunningTunnels_data()
    {
        QTest::addColumn<QStringList>("recorded"); // "broken" is a file that holds no entry
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("nothing_recorded") << QStringList() << QStringList();
        // Entries whose process has ended, or whose id now belongs to another process, are left
        // out without failing the command.
        QTest::newRow("only_ended_tunnels") << QStringList{"ended", "reused_id"} << QStringList();
        QTest::newRow("running_tunnels") << QStringList{"without_certificate", "with_certificate"}
                                         << QStringList{"without_certificate", "with_certificate"};
        // The order of the entries here does not matter, because the expected list is sorted by
        // port before it is compared.
        QTest::newRow("running_among_ended_and_broken")
            << QStringList{"ended", "with_certificate", "broken", "reused_id", "without_certificate"}
            << QStringList{"with_certificate", "without_certificate"};
    }
    void listShowsRunningTunnels()
    {
        QFETCH(QStringList, recorded);
        QFETCH(QStringList, listed);
        for (const QString& name : recorded) {
            if (name == QLatin1String("broken")) {
                // Written past the record, under the file name that an entry for port 3 would
                // have. In the row that uses it two entries are added first, so the folder exists
                // by then.
                QFile file(folders_->runtimeFolder() + QStringLiteral("/dravel/3.json"));
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write("{ broken") > 0);
            } else {
                QVERIFY(record_->add(named(name)));
            }
        }
        QList<TunnelEntry> expected;
        for (const QString& name : listed)
            expected.append(named(name));
        // The commands list by port, whatever the order in which entries were added. The
        // listeners' ports are known only at run time, so the expected order has to be worked out
        // here.
        std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.listenPort < b.listenPort; });
        // Ends before the reason, which may follow the file name; that is why the check below
        // compares only the start.
        const QString warnings = recorded.contains(QStringLiteral("broken"))
            ? QStringLiteral("Dravel: warning: skipped the broken tunnel entry %1/dravel/3.json")
                  .arg(folders_->runtimeFolder())
            : QString();

        const Run text = run([this](QTextStream& out, QTextStream& err) { return listTunnels(*record_, out, err); });
        QCOMPARE(text.exitCode, 0);
        QStringList lines;
        // For instance, an entry without a certificate on port 40001 with process 123 gives "port
        // 40001 -> example.test:8443, certificate: no, process 123, since 2024-05-01T10:00:00Z",
        // then the starter in brackets.
        for (const TunnelEntry& entry : expected)
            lines.append(QStringLiteral("port %1 -> example.test:8443, certificate: %2, process %3, "
                                        "since 2024-05-01T10:00:00Z (%4)")
                             .arg(entry.listenPort)
                             .arg(entry.certificate.isEmpty() ? "no" : "yes")
                             .arg(entry.listener.pid)
                             .arg(tunnel::startedByName(entry.startedBy)));
        // The text form says in words that the list is empty; the JSON form below gives an empty
        // array.
        if (lines.isEmpty())
            lines.append(QStringLiteral("No tunnel is running."));
        QCOMPARE(text.out, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QVERIFY2(warnings.isEmpty() ? text.err.isEmpty() : text.err.startsWith(warnings), qPrintable(text.err));

        const Run json
            = run([this](QTextStream& out, QTextStream& err) { return listTunnelsAsJson(*record_, out, err); });
        QCOMPARE(json.exitCode, 0);
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &parseError);
        // The whole output must parse as one document, so a warning that strayed into it would be
        // caught here.
        QCOMPARE(parseError.error, QJsonParseError::NoError);
        QVERIFY(document.isArray());
        const QJsonArray array = document.array();
        QCOMPARE(array.size(), expected.size());
        // Compared index by index, so the JSON form has to keep the same order by port.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QJsonObject object = array[i].toObject();
            QCOMPARE(object.value("listenPort").toInt(), expected[i].listenPort);
            QCOMPARE(object.value("targetHost").toString(), QStringLiteral("example.test"));
            QCOMPARE(object.value("pid").toInteger(), expected[i].listener.pid);
            // A tunnel without a certificate has null here, not an empty string.
            QCOMPARE(object.value("certificate").isNull(), expected[i].certificate.isEmpty());
            QCOMPARE(object.value("started").toString(), QStringLiteral("2024-05-01T10:00:00Z"));
        }
    }

    void stopEndsOnlyRecordedTunnels_data()
    {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::addColumn<QString>("recorded"); // "same", "none" or "other_start_time"
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message"); // %1: the port
        QTest::newRow("recorded_tunnel_ends_on_term") << false << "same" << 0 << "Stopped the tunnel on port %1";
        // The listener ignores TERM, so it ends only by the KILL that follows the grace time, and
        // the message says "Killed" in place of "Stopped".
        QTest::newRow("recorded_tunnel_ignoring_term_is_killed")
            << true << "same" << 0 << "Killed the tunnel on port %1";
        // As the row above shows, ignoring TERM does not save a process that the command is after,
        // so surviving here means that it was left alone.
        QTest::newRow("listener_never_recorded_survives")
            << true << "none" << 1 << "Dravel: no recorded tunnel runs on port %1\n";
        QTest::newRow("listener_recorded_with_other_start_time_survives")
            << false << "other_start_time" << 1 << "Dravel: no recorded tunnel runs on port %1\n";
    }
    void stopEndsOnlyRecordedTunnels()
    {
        QFETCH(bool, ignoresTerm);
        QFETCH(QString, recorded);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        ListenerProcess listener(ignoresTerm ? ListenerProcess::OnTerm::Ignore : ListenerProcess::OnTerm::End);
        QVERIFY(listener.listening());
        // For "none" nothing is added: the listener runs, but the record does not know it.
        if (recorded == QLatin1String("same"))
            QVERIFY(record_->add(entryFor(listener.port(), listener.identity())));
        else if (recorded == QLatin1String("other_start_time"))
            QVERIFY(record_->add(entryFor(listener.port(), withOtherStartTime(listener.identity()))));

        QElapsedTimer timer;
        timer.start();
        const Run stop = run([&](QTextStream& out, QTextStream& err) {
            return stopTunnel(*record_, QString::number(listener.port()), out, err, grace);
        });
        QCOMPARE(stop.exitCode, exitCode);
        const QString expected = message.arg(listener.port());
        if (exitCode == 0) {
            QVERIFY2(stop.out.startsWith(expected), qPrintable(stop.out));
            QCOMPARE(stop.err, QString());
            QVERIFY(!platform::isRunning(listener.identity()));
            // The port can be taken again as soon as the command has returned, with no waiting on
            // the caller's side.
            QVERIFY(canListenOn(listener.port()));
            QCOMPARE(record_->read().running.size(), 0);
            // KILL may come only after the full grace time, here 500 ms; less would mean that TERM
            // was not given its chance.
            if (ignoresTerm)
                QVERIFY(timer.elapsed() >= grace.count());
        } else {
            // On failure the message is compared as a whole, line end included; on success only
            // its beginning is.
            QCOMPARE(stop.err, expected);
            QCOMPARE(stop.out, QString());
            QVERIFY(platform::isRunning(listener.identity()));
            QVERIFY(acceptsConnections(listener.port()));
        }
    }

    void stopAllEndsOnlyRecordedTunnels()
    {
        // Two of these get true entries, one that obeys TERM and one that ignores it. `unrecorded`
        // is never named by an entry, and `recordedOtherStart` is named with a start time that
        // does not fit.
        ListenerProcess tunnel, stubbornTunnel(ListenerProcess::OnTerm::Ignore);
        ListenerProcess unrecorded(ListenerProcess::OnTerm::Ignore), recordedOtherStart;
        QVERIFY(tunnel.listening() && stubbornTunnel.listening() && unrecorded.listening()
                && recordedOtherStart.listening());
        QVERIFY(record_->add(entryFor(tunnel.port(), tunnel.identity())));
        QVERIFY(record_->add(entryFor(stubbornTunnel.port(), stubbornTunnel.identity())));
        QVERIFY(record_->add(entryFor(recordedOtherStart.port(), withOtherStartTime(recordedOtherStart.identity()))));
        // An entry that names a process of ours that is no tunnel, on the port of another listener.
        IdleProcess planted(IdleProcess::Mark::None);
        QVERIFY(planted.started());
        QVERIFY(record_->add(entryFor(unrecorded.port(), planted.identity())));

        const Run stopAll
            = run([this](QTextStream& out, QTextStream& err) { return stopAllTunnels(*record_, out, err, grace); });
        // An entry that is refused does not make the command fail: it is reported on standard
        // error, and the true tunnels are stopped all the same.
        QCOMPARE(stopAll.exitCode, 0);
        QCOMPARE(stopAll.err, notATunnel(unrecorded.port()));
        QVERIFY(platform::isRunning(planted.identity()));
        QVERIFY(stopAll.out.contains(QStringLiteral("Stopped the tunnel on port %1").arg(tunnel.port())));
        QVERIFY(stopAll.out.contains(QStringLiteral("Killed the tunnel on port %1").arg(stubbornTunnel.port())));
        // One line for each of the two tunnels ended. The entry with the other start time is
        // passed over without a word, and the planted one is mentioned on standard error alone.
        QCOMPARE(stopAll.out.count(QLatin1Char('\n')), 2);
        QVERIFY(!platform::isRunning(tunnel.identity()) && !platform::isRunning(stubbornTunnel.identity()));
        QVERIFY(canListenOn(tunnel.port()) && canListenOn(stubbornTunnel.port()));
        for (const ListenerProcess* foreign : {&unrecorded, &recordedOtherStart}) {
            QVERIFY(platform::isRunning(foreign->identity()));
            QVERIFY(acceptsConnections(foreign->port()));
        }

        // Running it again with nothing left to stop is no error.
        const Run again
            = run([this](QTextStream& out, QTextStream& err) { return stopAllTunnels(*record_, out, err, grace); });
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.out, QStringLiteral("No tunnel is running.\n"));
    }

    void stopAllSignalsEveryTunnelBeforeWaiting()
    {
        // Each takes a second to end after TERM: one after the other, they would take five.
        std::vector<std::unique_ptr<ListenerProcess>> tunnels;
        for (int i = 0; i < 5; ++i) {
            tunnels.push_back(std::make_unique<ListenerProcess>(ListenerProcess::OnTerm::EndAfterASecond));
            QVERIFY(tunnels.back()->listening());
            QVERIFY(record_->add(entryFor(tunnels.back()->port(), tunnels.back()->identity())));
        }
        QElapsedTimer timer;
        timer.start();
        const Run stopAll = run([this](QTextStream& out, QTextStream& err) {
            // Far more than the second each listener needs, so none is killed and each line says
            // "Stopped".
            return stopAllTunnels(*record_, out, err, std::chrono::seconds(4));
        });
        // Read before the checks, whose own time must not count.
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(stopAll.exitCode, 0);
        QCOMPARE(stopAll.err, QString());
        for (const auto& tunnel : tunnels) {
            QVERIFY2(stopAll.out.contains(QStringLiteral("Stopped the tunnel on port %1").arg(tunnel->port())),
                     qPrintable(stopAll.out));
            QVERIFY(!platform::isRunning(tunnel->identity()));
        }
        // One second is the least possible, with 100 ms allowed for inexact timing. The upper
        // limit leaves room for a slow machine and is still well below the five seconds of
        // stopping them in turn.
        QVERIFY2(elapsed >= 900 && elapsed < 3000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QCOMPARE(record_->read().running.size(), 0);
    }

    void entryOfAnotherProcessIsDroppedUnsignalled_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("named"); // what the entry names, with the port of a listener
        const QStringList named{"unrelated_sleep", "marked_process_without_the_listener", "unmarked_listener",
                                "marked_listener_of_another_port"};
        // Two commands times four names make eight rows, such as stop_unrelated_sleep and
        // stop_all_unmarked_listener.
        for (const char* command : {"stop", "stop_all"})
            for (const QString& name : named)
                QTest::addRow("%s_%s", command, qPrintable(name)) << QString::fromLatin1(command) << name;
    }
    void entryOfAnotherProcessIsDroppedUnsignalled()
    {
        QFETCH(QString, command);
        QFETCH(QString, named);
        // Another program's listener, without a launch mark, and a marked one on a port of its own.
        ListenerProcess foreign(ListenerProcess::OnTerm::End, ListenerProcess::Mark::None);
        ListenerProcess markedListener;
        IdleProcess sleeper(IdleProcess::Mark::None), markedSleeper(IdleProcess::Mark::Launch);
        QVERIFY(foreign.listening() && markedListener.listening() && sleeper.started() && markedSleeper.started());
        // To pass for a tunnel, a process needs the launch mark and must hold the listener on the
        // entry's port. Each choice falls short: the plain sleep has neither, the marked sleep has
        // no listener, the foreign listener has the port but no mark, and the marked listener has
        // a mark but another port.
        const tunnel::ProcessIdentity process = named == QLatin1String("unrelated_sleep") ? sleeper.identity()
            : named == QLatin1String("marked_process_without_the_listener")               ? markedSleeper.identity()
            : named == QLatin1String("unmarked_listener")                                 ? foreign.identity()
                                                                                          : markedListener.identity();
        // Whichever process the entry names, its port is the foreign listener's, so the port
        // really is in use and cannot be what gives the entry away.
        const int32_t port = foreign.port();
        QVERIFY(record_->add(entryFor(port, process)));

        const Run stop = run([&](QTextStream& out, QTextStream& err) {
            return command == QLatin1String("stop") ? stopTunnel(*record_, QString::number(port), out, err, grace)
                                                    : stopAllTunnels(*record_, out, err, grace);
        });
        QCOMPARE(stop.err, notATunnel(port));
        // The same refusal counts differently: --stop failed at the one port it was given and
        // returns 1, while --stop-all found no tunnel to end and returns 0.
        if (command == QLatin1String("stop")) {
            QCOMPARE(stop.exitCode, 1);
            QCOMPARE(stop.out, QString());
        } else {
            QCOMPARE(stop.exitCode, 0);
            QCOMPARE(stop.out, QStringLiteral("No tunnel is running.\n"));
        }
        // Looks at all four and not just at the process named: the command must not turn to the
        // process that really holds the port either.
        for (const tunnel::ProcessIdentity& survivor :
             {sleeper.identity(), markedSleeper.identity(), foreign.identity(), markedListener.identity()})
            QVERIFY(platform::isRunning(survivor));
        QVERIFY(acceptsConnections(foreign.port()) && acceptsConnections(markedListener.port()));
        // The entry is removed although nothing was stopped, so that later commands do not meet it
        // again.
        QVERIFY(!QFile::exists(folders_->runtimeFolder() + QStringLiteral("/dravel/%1.json").arg(port)));
    }

    void stopNeedsAPortNumber_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::newRow("empty") << "";
        QTest::newRow("word") << "abc";
        QTest::newRow("zero") << "0";
        // 65535 is the highest port, so this is the first number above the range.
        QTest::newRow("above_65535") << "65536";
        QTest::newRow("six_digits") << "100000";
        QTest::newRow("negative") << "-1";
        // This row and the next two hold forms that a lenient number parser may accept; 1e3, for
        // one, is 1000 as a floating-point number. Digits alone are allowed.
        QTest::newRow("with_sign") << "+1100";
        QTest::newRow("with_space") << " 1100";
        QTest::newRow("exponent") << "1e3";
    }
    void stopNeedsAPortNumber()
    {
        QFETCH(QString, argument);
        ListenerProcess listener;
        QVERIFY(listener.listening());
        // With a running tunnel on record, the last check shows that a refused argument leaves it
        // untouched.
        QVERIFY(record_->add(entryFor(listener.port(), listener.identity())));
        const Run stop
            = run([&](QTextStream& out, QTextStream& err) { return stopTunnel(*record_, argument, out, err, grace); });
        // 2 stands for a wrong argument; a proper port number without a tunnel gives 1.
        QCOMPARE(stop.exitCode, 2);
        QCOMPARE(stop.err, QStringLiteral("Dravel: \"%1\" is not a port number (1 to 65535)\n").arg(argument));
        QCOMPARE(stop.out, QString());
        QVERIFY(platform::isRunning(listener.identity()));
    }

    void unusableRecordFolderIsAnError()
    {
        QTemporaryDir elsewhere;
        // The link leads to an existing folder, so following it would work. The commands have to
        // refuse it for being a link.
        QVERIFY(QFile::link(elsewhere.path(), folders_->runtimeFolder() + QStringLiteral("/dravel")));
        const QList<std::function<int(QTextStream&, QTextStream&)>> commands{
            [this](QTextStream& out, QTextStream& err) { return listTunnels(*record_, out, err); },
            [this](QTextStream& out, QTextStream& err) { return listTunnelsAsJson(*record_, out, err); },
            [this](QTextStream& out, QTextStream& err) { return stopTunnel(*record_, "1100", out, err, grace); },
            [this](QTextStream& out, QTextStream& err) { return stopAllTunnels(*record_, out, err, grace); },
        };
        for (const auto& command : commands) {
            const Run result = run(command);
            QCOMPARE(result.exitCode, 1);
            // Not even "No tunnel is running." or an empty array may appear, as the record could
            // not be read.
            QCOMPARE(result.out, QString());
            QVERIFY2(result.err.contains(QLatin1String("is a symbolic link")), qPrintable(result.err));
        }
    }
};

// No window is used here, so an application object without a GUI is enough and the test needs no
// display.
QTEST_GUILESS_MAIN(tst_tunnelcommands)
#include "tst_tunnelcommands.moc"
