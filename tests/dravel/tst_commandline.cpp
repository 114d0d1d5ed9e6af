// The command line, read before the toolkit starts: in-process with a table of commands of the
// test's own, and the real program without any display.
#include "CommandLine.h"
#include "DravelCommands.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

// What one in-process run leaves behind, so that a test can compare the status and both streams
// after the command line itself is gone.
struct Outcome
{
    // Empty when no command ended the run and a window is wanted; dispatch() turns that into -1 to
    // compare it with a plain int column.
    std::optional<int> status;
    QString out;
    QString err;
};

// A command line with two commands: --echo TEXT (refined by --upper) and --count.
Outcome runTestCommandLine(const QStringList& arguments)
{
    QList<Command> commands;
    // One option object serves twice: listed as a refinement of --echo, and captured by the
    // handler, which asks the parsed options for it.
    const QCommandLineOption upper(QStringLiteral("upper"), QStringLiteral("Echo in capitals."));
    commands.append({QCommandLineOption(QStringLiteral("echo"), QStringLiteral("Echo TEXT."), QStringLiteral("TEXT")),
                     {upper},
                     [upper](const CommandContext& context) {
                         const QString text = context.options.value(QStringLiteral("echo"));
                         context.out << (context.options.isSet(upper) ? text.toUpper() : text) << '\n';
                         // Differs from success (0) and from a usage error (2), so a row that
                         // expects 7 proves that run() passes on the handler's own status.
                         return 7;
                     }});
    commands.append(
        {QCommandLineOption(QStringLiteral("count"), QStringLiteral("Count.")), {}, [](const CommandContext& context) {
             context.out << "3\n";
             return exitstatus::success;
         }});
    CommandLine commandLine(QStringLiteral("Tester"), QStringLiteral("4.2"), QStringLiteral("Tests."), commands);
    Outcome outcome;
    // Both streams write into the strings of the outcome, which is declared first and so is still
    // there when they are destroyed.
    QTextStream out(&outcome.out);
    QTextStream err(&outcome.err);
    // The first entry takes the place of the program's path, as in argv. The expected messages
    // begin with "Tester", so they use the name given to the constructor and not this path.
    outcome.status = commandLine.run(QStringList{QStringLiteral("/somewhere/tester")} + arguments, out, err);
    return outcome;
}

// The environment of a session without any display.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well: a value such as offscreen would let a window open without any
    // display, and the row that expects a refusal would fail.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

} // namespace

// The dispatch and help tests run the test's own commands, windowOfRunningTunnels() runs Dravel's
// real ones in-process, and the last two tests start the built program, because its exit status
// and the libraries it loads show only in a process of its own.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void dispatch_data();
    void dispatch();
    void helpListsCommandsButNotToolkitOptions();
    void windowOfRunningTunnels_data();
    void windowOfRunningTunnels();
    void programWithoutDisplay_data();
    void programWithoutDisplay();
    void commandsMapNoGraphicalLibrary_data();
    void commandsMapNoGraphicalLibrary();
};

void tst_CommandLine::dispatch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status"); // -1: the window is wanted
    // The word "help" is a marker: dispatch() then checks just the beginning of the output. Other
    // values are compared whole, so an empty one demands no output.
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("errStart"); // empty: nothing on standard error

    const QString none;
    QTest::newRow("no_arguments_is_the_window") << QStringList{} << -1 << none << none;
    QTest::newRow("toolkit_option_with_one_dash_is_the_window")
        << QStringList{"-platform", "offscreen"} << -1 << none << none;
    QTest::newRow("toolkit_options_with_two_dashes_are_the_window")
        << QStringList{"--style=fusion", "-reverse"} << -1 << none << none;
    QTest::newRow("version") << QStringList{"--version"} << 0 << "Tester 4.2\n" << none;
    QTest::newRow("version_short") << QStringList{"-v"} << 0 << "Tester 4.2\n" << none;
    // The handler must not run: its status would be 7 and its output "hi", where 0 and the usage
    // are expected.
    QTest::newRow("help_wins_over_a_command") << QStringList{"--echo", "hi", "-h"} << 0 << "help" << none;
    QTest::newRow("command_runs_and_gives_its_status") << QStringList{"--echo", "hi"} << 7 << "hi\n" << none;
    QTest::newRow("command_with_its_refinement") << QStringList{"--echo=hi", "--upper"} << 7 << "HI\n" << none;
    // Shows that "offscreen" is consumed as the value of -platform. Taken for an address it would
    // be refused beside --count, with status 2 instead of 0.
    QTest::newRow("command_beside_a_toolkit_option") << QStringList{"--count", "-platform", "offscreen"} << 0 << "3\n"
                                                     << none;
    QTest::newRow("unknown_option") << QStringList{"--bogus"} << 2 << none << "Tester: Unknown option 'bogus'.\n\n";
    QTest::newRow("an_address_alone_is_for_the_window") << QStringList{"https://example.test"} << -1 << none << none;
    // The first address is accepted, so the message names the second one.
    QTest::newRow("a_second_address_is_refused")
        << QStringList{"https://example.test", "extra"} << 2 << none << "Tester: Unexpected argument 'extra'.\n\n";
    // The same address is fine without a command. The empty output column also shows that --count
    // did not print its 3 before the refusal.
    QTest::newRow("a_command_takes_no_address") << QStringList{"--count", "https://example.test"} << 2 << none
                                                << "Tester: Unexpected argument 'https://example.test'.\n\n";
    QTest::newRow("command_without_its_value")
        << QStringList{"--echo"} << 2 << none << "Tester: Missing value after '--echo'.\n\n";
    QTest::newRow("refinement_without_its_command")
        << QStringList{"--upper"} << 2 << none << "Tester: --upper needs --echo.\n\n";
    // A command is present but not the one --upper refines, so the message is the same as with no
    // command at all.
    QTest::newRow("refinement_of_another_command")
        << QStringList{"--count", "--upper"} << 2 << none << "Tester: --upper needs --echo.\n\n";
    QTest::newRow("two_commands_at_once") << QStringList{"--echo", "hi", "--count"} << 2 << none
                                          << "Tester: --echo and --count cannot be used together.\n\n";
}

void tst_CommandLine::dispatch()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, errStart);
    const Outcome outcome = runTestCommandLine(arguments);
    // No status becomes -1, which none of the commands here returns, so a wanted window cannot be
    // mistaken for a finished command.
    QCOMPARE(outcome.status.value_or(-1), status);
    if (out == QLatin1String("help"))
        QVERIFY2(outcome.out.startsWith(QStringLiteral("Usage: Tester [options]\nTests.\n")), qPrintable(outcome.out));
    else
        QCOMPARE(outcome.out, out);
    if (errStart.isEmpty()) {
        QCOMPARE(outcome.err, QString());
    } else {
        // The expected text ends with the blank line after the problem, so what follows its length
        // must begin with the usage. For --bogus that is everything after "Unknown option
        // 'bogus'." and two line breaks.
        QVERIFY2(outcome.err.startsWith(errStart), qPrintable(outcome.err));
        // A usage error shows the usage after the problem.
        QVERIFY(outcome.err.mid(errStart.size()).startsWith(QStringLiteral("Usage: Tester [options]\n")));
    }
}

void tst_CommandLine::helpListsCommandsButNotToolkitOptions()
{
    const QString help = runTestCommandLine({QStringLiteral("--help")}).out;
    for (const char* listed : {"-h, --help", "-v, --version", "--echo <TEXT>", "--upper", "--count"})
        QVERIFY2(help.contains(QString::fromLatin1(listed)), listed);
    // Written without dashes, so the test also fails if one of these words turns up in a
    // description. Keep them out of the help texts of the commands above.
    for (const char* hidden : {"platform", "style", "reverse"})
        QVERIFY2(!help.contains(QString::fromLatin1(hidden)), hidden);
}

void tst_CommandLine::windowOfRunningTunnels_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status"); // -1: a window is wanted
    // Needed beside the status, because both windows give -1. A refused command line expects false
    // here even though --tunnels was typed.
    QTest::addColumn<bool>("runningTunnels"); // the window wanted is the list of running tunnels
    QTest::addColumn<QString>("errStart");
    QTest::newRow("tunnels") << QStringList{"--tunnels"} << -1 << true << QString();
    QTest::newRow("tunnels_with_one_dash") << QStringList{"-tunnels"} << -1 << true << QString();
    QTest::newRow("tunnels_beside_a_toolkit_option")
        << QStringList{"--tunnels", "-platform", "offscreen"} << -1 << true << QString();
    QTest::newRow("no_arguments_is_the_main_window") << QStringList{} << -1 << false << QString();
    QTest::newRow("tunnels_takes_no_value")
        << QStringList{"--tunnels=1030"} << 2 << false << "Dravel: Unexpected value after '--tunnels'.";
    // The message names --stop-all first although --tunnels was typed first, so its order does not
    // follow the arguments.
    QTest::newRow("tunnels_with_another_command") << QStringList{"--tunnels", "--stop-all"} << 2 << false
                                                  << "Dravel: --stop-all and --tunnels cannot be used together.";
    // --json refines two commands, and the message has to offer both.
    QTest::newRow("refinement_of_another_command")
        << QStringList{"--tunnels", "--json"} << 2 << false << "Dravel: --json needs --tunnel or --list.";
}

void tst_CommandLine::windowOfRunningTunnels()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(bool, runningTunnels);
    QFETCH(QString, errStart);
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const DravelStart start
        = runDravelCommandLine(QStringList{QStringLiteral("/somewhere/Dravel")} + arguments, outStream, errStream);
    QCOMPARE(start.status.value_or(-1), status);
    // Compared as a bool, so every other value of the window counts as false; the row without
    // arguments relies on that.
    QCOMPARE(start.window == DesktopWindow::RunningTunnels, runningTunnels);
    // Holds for each row: a wanted window prints nothing, and a refusal goes to standard error
    // alone.
    QCOMPARE(out, QString());
    if (errStart.isEmpty())
        QCOMPARE(err, QString());
    else
        QVERIFY2(err.startsWith(errStart), qPrintable(err));
}

void tst_CommandLine::programWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outStart");
    QTest::addColumn<QString>("errStart");

    const QString usage = QStringLiteral("Usage: Dravel [options]\n");
    QTest::newRow("help") << QStringList{"--help"} << 0 << usage << QString();
    QTest::newRow("help_short") << QStringList{"-h"} << 0 << usage << QString();
    // The version is a string literal joined at compile time, so the program and this test must be
    // built with the same DRAVEL_VERSION.
    QTest::newRow("version") << QStringList{"--version"} << 0 << QStringLiteral("Dravel " DRAVEL_VERSION "\n")
                             << QString();
    QTest::newRow("unknown_option") << QStringList{"--no-such-option"} << 2 << QString()
                                    << QStringLiteral("Dravel: Unknown option 'no-such-option'.\n\n") + usage;
    QTest::newRow("two_addresses") << QStringList{"https://example.test/", "extra"} << 2 << QString()
                                   << QStringLiteral("Dravel: Unexpected argument 'extra'.\n\n") + usage;
    // The window is wanted, and there is no display for it: one line, never the toolkit's abort.
    QTest::newRow("window_without_a_display")
        << QStringList{"https://example.test/"} << 1 << QString()
        << QStringLiteral("Dravel: no display to open the window on; for a tunnel without the window use: "
                          "Dravel --tunnel ADDRESS\n");
}

void tst_CommandLine::programWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, outStart);
    QFETCH(QString, errStart);
    QProcess dravel;
    dravel.setProcessEnvironment(withoutDisplay());
    dravel.start(QStringLiteral(DRAVEL_PROGRAM), arguments);
    // Also false if the program could not be started, so a wrong path fails here and not at the
    // comparisons below.
    QVERIFY(dravel.waitForFinished(20000));
    const QString out = QString::fromUtf8(dravel.readAllStandardOutput());
    const QString err = QString::fromUtf8(dravel.readAllStandardError());
    // Comes before the exit code, which means nothing after a crash. An abort by the toolkit would
    // be caught here.
    QCOMPARE(dravel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(dravel.exitCode(), status);
    // An empty expectation means that the stream must stay empty, not that its content is ignored.
    // The same goes for standard error below.
    if (outStart.isEmpty())
        QCOMPARE(out, QString());
    else
        QVERIFY2(out.startsWith(outStart), qPrintable(out));
    if (errStart.isEmpty())
        QCOMPARE(err, QString());
    else
        QVERIFY2(err.startsWith(errStart), qPrintable(err));
    // first() needs at least one argument, which each row has; a row with an empty list would
    // break here. "--help" is compared separately because it does not start with "-h".
    if (arguments.first().startsWith(QLatin1String("-h")) || arguments.first() == QLatin1String("--help")) {
        QVERIFY(out.contains(QStringLiteral("--version")));
        QVERIFY(out.contains(QStringLiteral("--help")));
        QVERIFY(out.contains(QStringLiteral("--tunnels")));
    }
}

void tst_CommandLine::commandsMapNoGraphicalLibrary_data()
{
    QTest::addColumn<QString>("name"); // the program's file name, the real one or a link
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("checksTarget"); // only a target check loads the TLS module and library
    QTest::newRow("help") << "Dravel" << QStringList{"--help"} << 0 << false;
    QTest::newRow("version") << "Dravel" << QStringList{"--version"} << 0 << false;
    QTest::newRow("list") << "Dravel" << QStringList{"--list"} << 0 << false;
    // Started through a link with a lower-case name, which must reach the same commands as
    // "Dravel" does.
    QTest::newRow("list_as_json_by_the_lower_case_name") << "dravel" << QStringList{"--list", "--json"} << 0 << false;
    // The runtime folder is new and empty, so no tunnel is recorded for port 1 and the stop fails
    // with 1. --stop-all in the next row succeeds with nothing to stop.
    QTest::newRow("stop_of_an_unrecorded_port") << "Dravel" << QStringList{"--stop", "1"} << 1 << false;
    QTest::newRow("stop_all_by_the_lower_case_name") << "dravel" << QStringList{"--stop-all"} << 0 << false;
    // A mistake beside --tunnels is refused before the window's library is loaded.
    QTest::newRow("tunnels_with_another_command") << "Dravel" << QStringList{"--tunnels", "--list"} << 2 << false;
    // Through the preparation, the port search and the target check; port 1 on the loopback refuses.
    QTest::newRow("tunnel_to_a_refusing_target")
        << "Dravel" << QStringList{"--tunnel", "https://127.0.0.1:1/"} << 1 << true;
}

void tst_CommandLine::commandsMapNoGraphicalLibrary()
{
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(bool, checksTarget);
    // One folder for the link and one for the record, both removed with their contents when the
    // test function ends, also after a failed check.
    QTemporaryDir links;
    QTemporaryDir runtime;
    QVERIFY(links.isValid() && runtime.isValid());
    const QString program = links.filePath(name);
    // A symbolic link lets one built program run under either name without being copied.
    QVERIFY(QFile::link(QStringLiteral(DRAVEL_PROGRAM), program));

    // The dynamic loader names every library it maps, at start and by a later dlopen alike.
    QProcessEnvironment environment = withoutDisplay();
    // The loader writes this trace to standard error, where it mixes with the program's own
    // messages. That is why this test does not compare the error text.
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    // Keeps the commands off the record of the session that runs the tests; --stop-all would
    // otherwise work on the tunnels recorded there.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path()); // an empty record
    QProcess dravel;
    dravel.setProcessEnvironment(environment);
    dravel.start(program, arguments);
    QVERIFY(dravel.waitForFinished(20000));
    QCOMPARE(dravel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(dravel.exitCode(), status);
    const QByteArray trace = dravel.readAllStandardError();
    // The checks for absent libraries would pass on an empty trace, so the trace must first show a
    // library that the program surely loads.
    QVERIFY2(trace.contains("libQt6Core.so"), "the loader's trace is missing: the check would prove nothing");
    // The names stop before the version number, so "libQt6Gui.so" also matches "libQt6Gui.so.6".
    // Merely searching for a library leaves its name in the trace too and counts as a failure.
    for (const char* library : {"libQt6Gui.so", "libQt6Widgets.so", "libQt6XcbQpa.so", "libDravelDesktop.so"})
        QVERIFY2(!trace.contains(library), library);
    // Checked in both directions: the https target must bring these libraries in, and the other
    // rows must do without them.
    for (const char* library : {"libDravelTls.so", "libssl.so", "libcrypto.so"})
        QVERIFY2(trace.contains(library) == checksTarget, library);
}

// Runs on a core application without a graphical platform, so the test itself needs no display
// either.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
