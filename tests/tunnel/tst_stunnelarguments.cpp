/*
 * Checks the argument list built for the tunnel and the single shell line made from a program and
 * its arguments. The list is compared directly with the expected one. The shell line is tested in
 * two ways: a few rows pin its exact text, and the others let /bin/sh run it with a recorder
 * script as the program, then compare the printed arguments with expectedRecord(). The recorder
 * script and expectedRecord() describe the same format, so a change to one needs the same change
 * to the other.
 */
#include "tunnel/StunnelArguments.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using Certificate = std::optional<QString>;

namespace {

// Prints the number of its arguments and then each argument in brackets, one per line.
const QByteArray recorderScript = "#!/bin/sh\nprintf '%s\\n' \"$#\"\nprintf '[%s]\\n' \"$@\"\n";

// Returns an empty path when the file cannot be opened, so callers check the result before they
// build a command from it.
QString writeRecorder(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(recorderScript);
    // The script has to be complete and no longer open for writing when the shell runs it.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// For "a b" and an empty argument this gives "2", "[a b]" and "[]" on three lines. The count is
// what tells no arguments ("0", "[]") from one empty argument ("1", "[]").
QString expectedRecord(const QStringList& arguments)
{
    // An empty "$@" still makes printf print its format once.
    QString record = QString::number(arguments.size()) + u'\n';
    if (arguments.isEmpty())
        return record + QStringLiteral("[]\n");
    for (const QString& argument : arguments)
        record += u'[' + argument + QStringLiteral("]\n");
    return record;
}

// Runs `sh` with `shellArguments` in `folder` and returns what it printed; fails the test on any error output.
QString runShell(const QStringList& shellArguments, const QString& folder, const QProcessEnvironment& environment)
{
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("/bin/sh"), shellArguments);
    // Failures come back as text in angle brackets. A record starts with a number, so such a text
    // never equals one, and the caller's comparison fails with the reason in its output.
    if (!shell.waitForFinished(10000))
        return QStringLiteral("<sh did not finish>");
    const QByteArray errors = shell.readAllStandardError();
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0 || !errors.isEmpty())
        return QStringLiteral("<sh failed: %1>").arg(QString::fromUtf8(errors));
    return QString::fromUtf8(shell.readAllStandardOutput());
}

} // namespace

class tst_StunnelArguments : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void shellLineForm_data();
    void shellLineForm();
    void shellLineRunsExactly_data();
    void shellLineRunsExactly();
    void bareProgramNameIsNotShellSyntax();
};

void tst_StunnelArguments::arguments_data()
{
    QTest::addColumn<int>("listenPort");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<Certificate>("certificate");
    QTest::addColumn<QStringList>("expected");

    // The part that is the same in each row; rows with a certificate append "-p" and the path.
    const auto list = [](const QString& listen, const QString& remote) {
        return QStringList{"-c", "-d", listen, "-r", remote};
    };

    QTest::newRow("host_and_port_relay_from_loopback")
        << 1030 << "10.1.2.3" << 443 << Certificate() << list("127.0.0.1:1030", "10.1.2.3:443");
    QTest::newRow("certificate_path_with_spaces_is_one_argument")
        << 1030 << "10.1.2.3" << 443 << Certificate("/home/u/my certs/client key.pem")
        << list("127.0.0.1:1030", "10.1.2.3:443") + QStringList{"-p", "/home/u/my certs/client key.pem"};
    // The path goes to the program as a list entry, without a shell, so quotes added to it would
    // become part of the file name.
    QTest::newRow("certificate_path_is_neither_quoted_nor_filled")
        << 1100 << "h" << 443 << Certificate("/tmp/\"<listenPort>\" <connectPort>.pem")
        << list("127.0.0.1:1100", "h:443") + QStringList{"-p", "/tmp/\"<listenPort>\" <connectPort>.pem"};
    // This row and the next two pin the order of filling: the host goes in first and the connect
    // port after it, so "a<connectPort>b" with 8443 becomes "a8443b", while a listen port or host
    // placeholder inside the host stays as text.
    QTest::newRow("connect_port_placeholder_in_host_is_filled")
        << 1030 << "a<connectPort>b" << 8443 << Certificate() << list("127.0.0.1:1030", "a8443b:8443");
    QTest::newRow("listen_port_placeholder_in_host_stays")
        << 1030 << "<listenPort>" << 443 << Certificate() << list("127.0.0.1:1030", "<listenPort>:443");
    QTest::newRow("host_placeholder_in_host_is_not_filled_again")
        << 1030 << "x<connectHost>" << 443 << Certificate() << list("127.0.0.1:1030", "x<connectHost>:443");
    QTest::newRow("placeholders_are_case_sensitive") << 1030 << "<CONNECTPORT><connectport>" << 443 << Certificate()
                                                     << list("127.0.0.1:1030", "<CONNECTPORT><connectport>:443");
    // The "-p" inside the host must not turn into an option of its own.
    QTest::newRow("host_with_spaces_stays_one_argument")
        << 1030 << "a b -p x" << 443 << Certificate() << list("127.0.0.1:1030", "a b -p x:443");
    QTest::newRow("empty_host_leaves_colon_and_port")
        << 1030 << "" << 443 << Certificate() << list("127.0.0.1:1030", ":443");
    // Ports are written as given, without a range check; this row and the next hold that for
    // negative numbers and for both ends of the 32-bit range.
    QTest::newRow("negative_ports_keep_their_minus_sign")
        << -1 << "h" << -5 << Certificate() << list("127.0.0.1:-1", "h:-5");
    QTest::newRow("extreme_ports_in_plain_decimal")
        << std::numeric_limits<int32_t>::max() << "h" << std::numeric_limits<int32_t>::min() << Certificate()
        << list("127.0.0.1:2147483647", "h:-2147483648");
}

void tst_StunnelArguments::arguments()
{
    QFETCH(int, listenPort);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(Certificate, certificate);
    QFETCH(QStringList, expected);

    QCOMPARE(stunnelArguments(listenPort, host, port, certificate), expected);
}

void tst_StunnelArguments::shellLineForm_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    // The command file stays readable: plain words go in bare.
    QTest::newRow("safe_words_stay_bare") << "/opt/x/stunnel" << QStringList{"-c", "127.0.0.1:1030", "a@b%c+d=e,f_g"}
                                          << "/opt/x/stunnel -c 127.0.0.1:1030 a@b%c+d=e,f_g";
    // Without the C++ escapes the expected text is 'it'\''s'. The shell joins the three pieces
    // 'it', \' and 's' into it's, because a single quote cannot stand inside single quotes.
    QTest::newRow("single_quote_is_closed_escaped_and_reopened")
        << "/bin/p" << QStringList{"it's"} << "/bin/p 'it'\\''s'";
    // Left bare, an empty argument would vanish and the ones after it would move up by one place.
    QTest::newRow("empty_argument_is_a_pair_of_quotes") << "/bin/p" << QStringList{""} << "/bin/p ''";
}

void tst_StunnelArguments::shellLineForm()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    QCOMPARE(posixShellCommand(program, arguments), expected);
}

// The rows hold only arguments, because the expected output follows from them through
// expectedRecord().
void tst_StunnelArguments::shellLineRunsExactly_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("no_arguments") << QStringList{};
    QTest::newRow("spaces") << QStringList{"a b", "  leading", "trailing  ", " "};
    QTest::newRow("single_quotes") << QStringList{"it's", "'", "''", "'a'b'"};
    QTest::newRow("double_quotes") << QStringList{"say \"hi\"", "\"", "\"'\""};
    // Unquoted, $1 and $@ would expand to the parameters of the shell itself, which has none here,
    // and the arguments would be lost.
    QTest::newRow("expansions_stay_literal") << QStringList{"$HOME", "${HOME}", "`id`", "$(id)", "$1", "$@"};
    // The last one ends in a backslash, which outside quotes would take the following character
    // with it.
    QTest::newRow("backslashes") << QStringList{"a\\b", "\\", "\\'", "\\\\n", "end\\"};
    QTest::newRow("empty_arguments") << QStringList{"", "x", ""};
    // ">out" leaves a trace if it is run as a redirection: a file named out in the working folder,
    // which the test looks for at its end.
    QTest::newRow("operators_globs_and_comments")
        << QStringList{"*", "?", "[a]", ";", "&&", "|", ">out", "<in", "#c", "~", "a=b", "(", "!", "{"};
    QTest::newRow("tab_and_non_ascii") << QStringList{"a\tb", QString::fromUtf8("Gr\u00fc\u00dfe \u65e5\u672c")};
    QTest::newRow("stunnel_arguments_with_certificate")
        << stunnelArguments(1030, "10.1.2.3", 443, Certificate("/home/u/my 'certs'/client $key.pem"));
}

void tst_StunnelArguments::shellLineRunsExactly()
{
    QFETCH(QStringList, arguments);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // The program's path needs quoting as well: it holds spaces, both kinds of quotes and a dollar
    // sign.
    const QString folder = temporary.path() + QStringLiteral("/it's a \"program\" $folder");
    QVERIFY(QDir().mkpath(folder));
    const QString program = writeRecorder(folder + QStringLiteral("/stunnel recorder"));
    QVERIFY(!program.isEmpty());

    const QString line = posixShellCommand(program, arguments);
    // No row has a line break in its arguments, so one found here would come from the quoting, and
    // it would split the command in the file form below.
    QVERIFY2(!line.contains(u'\n') && !line.contains(u'\r'), qPrintable(line));

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QCOMPARE(runShell({"-c", line}, temporary.path(), environment), expectedRecord(arguments));

    // The command file form: the same line run from a file.
    QFile commandFile(temporary.path() + QStringLiteral("/command.sh"));
    QVERIFY(commandFile.open(QIODevice::WriteOnly));
    commandFile.write(line.toUtf8() + '\n');
    commandFile.close();
    QCOMPARE(runShell({commandFile.fileName()}, temporary.path(), environment), expectedRecord(arguments));

    // Nothing the line held was run as a redirection.
    QVERIFY(!QFile::exists(temporary.path() + QStringLiteral("/out")));
}

void tst_StunnelArguments::bareProgramNameIsNotShellSyntax()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Placed in front of the old search path, so that the recorder is found before another program
    // of the same name.
    environment.insert("PATH", temporary.path() + u':' + environment.value("PATH"));

    // Found through the search path only if the shell takes them as command names.
    for (const QString& name : {QStringLiteral("if"), QStringLiteral("x=y")}) {
        QVERIFY(!writeRecorder(temporary.path() + u'/' + name).isEmpty());
        const QString line = posixShellCommand(name, {"one", "two"});
        QCOMPARE(runShell({"-c", line}, temporary.path(), environment), expectedRecord({"one", "two"}));
    }
    // A path whose first part looks like an assignment is still the command.
    QVERIFY(QDir().mkpath(temporary.path() + QStringLiteral("/a=b")));
    QVERIFY(!writeRecorder(temporary.path() + QStringLiteral("/a=b/stunnel")).isEmpty());
    // The name has a slash, so the shell does not search PATH but resolves it against the working
    // folder, which is why that is the temporary folder. Read as an assignment, it would set a to
    // "b/stunnel" and run "one".
    QCOMPARE(runShell({"-c", posixShellCommand(QStringLiteral("a=b/stunnel"), {"one"})}, temporary.path(), environment),
             expectedRecord({"one"}));
}

// The guiless main sets up a core application, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_StunnelArguments)
#include "tst_stunnelarguments.moc"
