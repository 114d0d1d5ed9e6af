/*
 * Runs the registration command as a separate process and checks its exit code, its two output
 * streams and what the registry holds afterwards. A table row gives the arguments, the state of
 * the registry beforehand and the expected results; command() sets up that state, runs the program
 * and compares. The registry is prepared and read back inside the test process, so both processes
 * must arrive at the same registry file. New TestFolders are made before a row runs and dropped
 * after it, which keeps the rows apart.
 */
#include "TestFolders.h"
#include "fixtures/TallyIdentity.h"

#include "platform/automation/ComponentRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace automation;

namespace {

// Made absolute because the command runs in another working directory and its messages are
// expected to name the absolute path.
const QString tallyPath = QFileInfo(QStringLiteral(TALLY_LIBRARY)).absoluteFilePath();

} // namespace

// The registration command, run as users run it.
class tst_AutomationRegister : public QObject
{
    Q_OBJECT

private slots:
    void init() { folders_ = std::make_unique<TestFolders>(); }
    // Qt calls this after a failed row too, so the folders of one row don't live on into the next.
    void cleanup() { folders_.reset(); }
    void command_data();
    void command();

private:
    // Held by pointer because the test object lives through all rows, while the folders must be
    // made anew for each.
    std::unique_ptr<TestFolders> folders_;
};

// Qt runs this slot before init has made the folders for a row. The rows therefore carry the mark
// <registry>, and command() puts in the path that holds when the row runs.
void tst_AutomationRegister::command_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("registeredBefore");
    // When true, a directory is put where the registry file belongs, so the file can't be opened
    // for writing.
    QTest::addColumn<bool>("registryIsAFolder");
    // The rows expect 0 for success and for help, 1 when the work fails, and 2 when the arguments
    // are wrong.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // how standard output begins; <registry> stands for the registry file
    QTest::addColumn<QString>("errors"); // how standard error begins
    QTest::addColumn<bool>("registeredAfter");

    const QString text = QStringLiteral(NOT_A_LIBRARY);
    const QString noFactory = QStringLiteral(NO_FACTORY_LIBRARY);
    const QString unregister = QStringLiteral("--unregister");
    const QString prefix = QStringLiteral("automation-register: ");

    QTest::newRow("registers_a_library") << QStringList{tallyPath} << false << false << 0
                                         << QStringLiteral("Registered %1 in <registry>\n").arg(tallyPath) << QString()
                                         << true;
    // The bare file name is found because the command is started in the library's folder. The
    // output and the registry must still show the full path.
    QTest::newRow("relative_path_is_registered_as_absolute")
        << QStringList{QFileInfo(tallyPath).fileName()} << false << false << 0
        << QStringLiteral("Registered %1 in <registry>\n").arg(tallyPath) << QString() << true;
    QTest::newRow("unregisters_a_library")
        << QStringList{unregister, tallyPath} << true << false << 0
        << QStringLiteral("Unregistered %1 from <registry>\n").arg(tallyPath) << QString() << false;
    QTest::newRow("missing_file") << QStringList{QStringLiteral("/nonexistent/libGone.so")} << false << false << 1
                                  << QString()
                                  << prefix + QStringLiteral("Component library not found: /nonexistent/libGone.so\n")
                                  << false;
    // The expected text stops after the colon, so the reason that follows may be worded in
    // whatever way the system words it.
    QTest::newRow("not_a_library") << QStringList{text} << false << false << 1 << QString()
                                   << prefix + QStringLiteral("Cannot load the component library %1: ").arg(text)
                                   << false;
    QTest::newRow("library_without_registration_entry")
        << QStringList{noFactory} << false << false << 1 << QString()
        << prefix + QStringLiteral("The component library %1 has no entry point DllRegisterServer\n").arg(noFactory)
        << false;
    // Each direction needs its own entry point, so the message here names the unregistering one.
    QTest::newRow("library_without_unregistration_entry")
        << QStringList{unregister, noFactory} << false << false << 1 << QString()
        << prefix + QStringLiteral("The component library %1 has no entry point DllUnregisterServer\n").arg(noFactory)
        << false;
    // arg() fills only %1 in the middle text; <registry> isn't a numbered placeholder and stays
    // for command() to replace.
    QTest::newRow("registry_file_cannot_be_written") << QStringList{tallyPath} << false << true << 1 << QString()
                                                     << prefix
            + QStringLiteral("Registration of %1 failed: the registry file <registry> could not be read or written\n")
                  .arg(tallyPath) << false;
    QTest::newRow("no_library_named") << QStringList{} << false << false << 2 << QString()
                                      << QStringLiteral("Usage: automation-register [--unregister] <library>\n")
                                      << false;
    QTest::newRow("two_libraries_named") << QStringList{tallyPath, tallyPath} << false << false << 2 << QString()
                                         << QStringLiteral("Usage: ") << false;
    // Help that was asked for goes to standard output with code 0. The same usage text after wrong
    // arguments goes to standard error with code 2.
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << false << false << 0
                          << QStringLiteral("Usage: automation-register [--unregister] <library>\n") << QString()
                          << false;
}

void tst_AutomationRegister::command()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, registeredBefore);
    QFETCH(bool, registryIsAFolder);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QFETCH(bool, registeredAfter);

    // The library is registered through the registry functions, so the row for unregistering
    // doesn't depend on the command's own registering.
    if (registeredBefore)
        QVERIFY(registry::registerLibrary(tally::identity, tallyPath).ok());
    if (registryIsAFolder)
        QVERIFY(QDir().mkpath(registry::filePath()));

    QProcess command;
    command.setWorkingDirectory(QFileInfo(tallyPath).absolutePath());
    command.start(QStringLiteral(REGISTER_COMMAND), arguments);
    // This fails if the program could not be started as well as when it runs longer than 30
    // seconds; the error string tells which.
    QVERIFY2(command.waitForFinished(30000), qPrintable(command.errorString()));
    const QString out = QString::fromLocal8Bit(command.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(command.readAllStandardError());

    // The exit code means something only after a normal exit, so the status is checked first.
    QCOMPARE(command.exitStatus(), QProcess::NormalExit);
    QCOMPARE(command.exitCode(), exitCode);
    const QString registryFile = registry::filePath();
    QVERIFY2(out.startsWith(output.replace(QLatin1String("<registry>"), registryFile)), qPrintable(out));
    QVERIFY2(err.startsWith(errors.replace(QLatin1String("<registry>"), registryFile)), qPrintable(err));
    // Every text starts with an empty one, so the check above can't notice unwanted output. An
    // empty expectation needs this exact comparison.
    if (output.isEmpty())
        QCOMPARE(out, QString());
    if (errors.isEmpty())
        QCOMPARE(err, QString());
    // Both steps of a lookup are checked: from the class name to its id, and from the id to the
    // library. With a folder in place of the registry file, neither is asked.
    if (registeredAfter) {
        QCOMPARE(registry::classIdOf(QStringLiteral("Tally.clsTally")), tally::tallyClass.id);
        QCOMPARE(registry::libraryOf(tally::tallyClass.id), tallyPath);
    } else if (!registryIsAFolder) {
        QVERIFY(!registry::classIdOf(QStringLiteral("Tally.clsTally")));
    }
}

QTEST_GUILESS_MAIN(tst_AutomationRegister)
#include "tst_automationregister.moc"
