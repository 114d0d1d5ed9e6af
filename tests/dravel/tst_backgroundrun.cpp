// Staying in the background without keeping the shell waiting. The split is driven for real through a
// probe program; which sessions prepare it is driven through the environment.
#include "BackgroundRun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <csignal>
#include <unistd.h>

namespace {

const QString probe = QStringLiteral(BACKGROUND_PROBE);
// A default-made QByteArray is null, which is distinct from an array that is set but empty.
// setOrUnset relies on that difference.
const QByteArray unset; // a variable not set at all
// init saves these variables and cleanup restores them. A test that changes another one must add
// it here, or the change carries over to later tests.
constexpr std::array<const char*, 3> sessionVariables{"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};

// Splits what follows the command name in /proc/PID/stat, so index 0 is the state and index 3 the
// session. The list is empty when the file can't be read.
QList<QByteArray> statFields(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    const QByteArray stat = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // The name may itself contain spaces and brackets, so the last bracket marks its end. From "42
    // (a) b) S 1 42 42" this leaves S, 1, 42, 42.
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>{} : stat.mid(close + 2).split(' ');
}

// Gone, or ended and not yet collected by whoever is its parent now.
bool hasEnded(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.isEmpty() || fields.first() == "Z";
}

// The probe's own process id, once it has written it.
qint64 probePid(const QString& pidFile)
{
    // A missing file and one that is created but still empty both give 0, so callers can poll
    // until the value is above 0.
    QFile file(pidFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// Stops the probe program by its id when the test ends, passed or not.
class StopsProbe
{
public:
    // Takes the file's path and not an id, because the guard is set up before the probe has
    // started.
    explicit StopsProbe(const QString& pidFile)
        : pidFile_(pidFile)
    {
    }
    // A copy would stop the program when it went out of scope, while the test still needs it.
    StopsProbe(const StopsProbe&) = delete;
    StopsProbe& operator=(const StopsProbe&) = delete;
    ~StopsProbe()
    {
        // The id is read only now, since the test may have failed before or after it was written.
        // The check for a positive number also matters because kill with 0 would signal the test's
        // own process group.
        const qint64 pid = probePid(pidFile_);
        if (pid > 0 && !hasEnded(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

private:
    QString pidFile_;
};

void setOrUnset(const char* name, const QByteArray& value)
{
    // Tests for null, not for empty: an empty but non-null value is set as an empty variable.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

} // namespace

class tst_BackgroundRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sessionMayBeWayland_data();
    void sessionMayBeWayland();
    void shellGetsOutputAndStatusAtOnce();
    void waiterEndsWithProgramStatus_data();
    void waiterEndsWithProgramStatus();
    void killingWaiterEndsProgram();

private:
    QTemporaryDir dir_;
    QString pidFile_;
    std::array<QByteArray, sessionVariables.size()> savedEnvironment_;
};

void tst_BackgroundRun::init()
{
    pidFile_ = dir_.filePath(QStringLiteral("probe.pid"));
    // The tests use the same path, so an id left by an earlier one would end the wait for the new
    // probe too soon.
    QFile::remove(pidFile_);
    for (size_t i = 0; i < sessionVariables.size(); ++i)
        savedEnvironment_[i] = qEnvironmentVariableIsSet(sessionVariables[i]) ? qgetenv(sessionVariables[i]) : unset;
}

void tst_BackgroundRun::cleanup()
{
    // Qt runs this after a failed test as well, so the changed variables don't reach the next row
    // or the probes started later.
    for (size_t i = 0; i < sessionVariables.size(); ++i)
        setOrUnset(sessionVariables[i], savedEnvironment_[i]);
}

// The rows put contradicting signs together to fix their order: the command line comes first, then
// QT_QPA_PLATFORM, then the Wayland display and the session type.
void tst_BackgroundRun::sessionMayBeWayland_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QByteArray>("qpaPlatform"); // null: not set
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<bool>("expected");

    QTest::newRow("x11_session_without_wayland_signs")
        << QByteArrayList{} << unset << unset << QByteArray("x11") << false;
    QTest::newRow("wayland_display_set") << QByteArrayList{} << unset << QByteArray("wayland-0") << unset << true;
    QTest::newRow("session_type_wayland") << QByteArrayList{} << unset << unset << QByteArray("wayland") << true;
    QTest::newRow("qt_platform_xcb_outweighs_a_wayland_session")
        << QByteArrayList{} << QByteArray("xcb") << QByteArray("wayland-0") << QByteArray("wayland") << false;
    // One mention of Wayland in the list is enough, even in an X11 session.
    QTest::newRow("qt_platform_list_naming_wayland")
        << QByteArrayList{} << QByteArray("wayland;xcb") << unset << QByteArray("x11") << true;
    QTest::newRow("command_line_xcb_outweighs_the_environment")
        << QByteArrayList{"-platform", "xcb"} << QByteArray("wayland") << QByteArray("wayland-0") << unset << false;
    QTest::newRow("double_dash_command_line_wayland")
        << QByteArrayList{"--platform", "wayland"} << QByteArray("xcb") << unset << unset << true;
}

void tst_BackgroundRun::sessionMayBeWayland()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, qpaPlatform);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, sessionType);
    QFETCH(bool, expected);

    setOrUnset("QT_QPA_PLATFORM", qpaPlatform);
    setOrUnset("WAYLAND_DISPLAY", waylandDisplay);
    setOrUnset("XDG_SESSION_TYPE", sessionType);
    // The program name takes the first place, as in main. It must go in before the pointers are
    // gathered, because changing the list afterwards could leave them dangling.
    arguments.prepend("Dravel");
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    // The closing null is not counted: for "-platform xcb" the count is 3 while the vector holds 4
    // entries.
    argv.push_back(nullptr);

    // The leading colons pick the function under test; the plain name would mean this slot.
    QCOMPARE(::sessionMayBeWayland(static_cast<int>(arguments.size()), argv.data()), expected);
}

// A shell reading $(...) waits until nobody holds the write end of the pipe. The program going on
// in the background must therefore give up its standard output, besides the waiter ending.
void tst_BackgroundRun::shellGetsOutputAndStatusAtOnce()
{
    StopsProbe stops(pidFile_);
    QProcess shell;
    QElapsedTimer timer;
    timer.start();
    // sh takes the first argument after the script as $0 and the next as $1, so the paths need no
    // quoting of their own. The status after the assignment is that of the probe, here 7.
    shell.start(QStringLiteral("sh"),
                QStringList{"-c", R"(out=$("$0" background "$1"); echo "status=$? out=$out")", probe, pidFile_});
    QVERIFY2(shell.waitForFinished(5000), "the shell still waits for the program in the background");
    // The probe lingers for 30 seconds, so a shell that waited for it would go far past this
    // limit.
    QVERIFY2(timer.elapsed() < 3000, "the shell waited for the program in the background");
    // The probe prints "before" without a newline or a flush, yet it must come out exactly once.
    // What it prints after the split must not show up here.
    QCOMPARE(shell.readAllStandardOutput(), QByteArray("status=7 out=before\n"));

    // The shell can be done before the program in the background has written its id, so this has
    // to wait.
    QTRY_VERIFY(probePid(pidFile_) > 0);
    const qint64 pid = probePid(pidFile_);
    QVERIFY2(!hasEnded(pid), "the program did not go on in the background");
    for (int fd = 0; fd <= 2; ++fd)
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd)), QStringLiteral("/dev/null"));
    // Session is the fourth field after the name. sh inherits the session of the test, so the
    // test's own session id stands for the shell's.
    QVERIFY2(statFields(pid).value(3) != QByteArray::number(::getsid(0)), "the program is in the shell's session");
}

void tst_BackgroundRun::waiterEndsWithProgramStatus_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("program_exits") << "exit" << 5 << QByteArray("program");
    // A death by signal is passed on as 128 plus the signal number, as shells do: SIGKILL is 9,
    // which gives 137.
    QTest::newRow("program_killed_by_a_signal") << "killed" << 128 + SIGKILL << QByteArray();
}

void tst_BackgroundRun::waiterEndsWithProgramStatus()
{
    QFETCH(QString, mode);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    QProcess waiter;
    // Neither mode lingers, so no StopsProbe is needed. The file is passed only because the probe
    // insists on two arguments.
    waiter.start(probe, {mode, pidFile_});
    QVERIFY(waiter.waitForFinished(5000));
    // The waiter itself must exit normally even when the program was killed; the signal shows only
    // in the exit code.
    QCOMPARE(waiter.exitStatus(), QProcess::NormalExit);
    QCOMPARE(waiter.exitCode(), exitCode);
    QCOMPARE(waiter.readAllStandardOutput(), output);
}

void tst_BackgroundRun::killingWaiterEndsProgram()
{
    StopsProbe stops(pidFile_);
    QProcess waiter;
    waiter.start(probe, {QStringLiteral("stay"), pidFile_});
    QVERIFY(waiter.waitForStarted());
    QTRY_VERIFY(probePid(pidFile_) > 0);
    const qint64 pid = probePid(pidFile_);
    // The id in the file comes from the program, and the one QProcess knows is the waiter's. If
    // they were equal, no split would have taken place and the test would prove nothing.
    QVERIFY(pid != waiter.processId());

    // The signal is sent to the waiter alone, so the program can end only as a consequence of
    // that.
    waiter.terminate();
    QVERIFY(waiter.waitForFinished(5000));
    // Two seconds is far below the probe's 30 seconds of sleep, so a program that simply finished
    // by itself can't pass for one that was ended.
    QTRY_VERIFY2_WITH_TIMEOUT(hasEnded(pid), "the program outlived the killed waiter", 2000);
}

QTEST_GUILESS_MAIN(tst_BackgroundRun)
#include "tst_backgroundrun.moc"
