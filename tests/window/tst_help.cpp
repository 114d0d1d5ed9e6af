/*
 * Presses the Help button and checks where the help file goes: to xdg-open, or, when that fails,
 * to a HelpViewer under the form. A fake xdg-open script on PATH talks to the tests through files
 * in its folder: pid and arguments go out, go comes in. Tests that run the script use a fixture
 * that passes recorded starts on to a real process starter. They create the script before the
 * fixture, so PATH changes before the window exists and is restored after it has gone. An opener's
 * end arrives later, hence the QTRY waits.
 */
#include "ShellFixture.h"
#include "window/HelpViewer.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

const QByteArray helpText = "Dravel - plain HTTP in front of an HTTPS server\n\n    sh stunnel.sh\n";

// A desktop opener of our own making, first on PATH for as long as it lives; without a body there is
// no opener on PATH at all. It records its arguments and then runs its body.
class StandInOpener
{
public:
    // The old PATH is saved before anything changes. With an empty body the new PATH is one folder
    // that holds no program at all.
    explicit StandInOpener(const QByteArray& body)
        : previousPath_(qgetenv("PATH"))
    {
        if (!body.isEmpty()) {
            QFile script(folder_.filePath(QStringLiteral("xdg-open")));
            if (script.open(QIODevice::WriteOnly)) {
                // The script inherits a PATH that holds only itself, so it sets a usual one before
                // calling dirname and sleep. It writes pid before arguments, so a test that has
                // seen the arguments can count on the pid file too.
                script.write("#!/bin/sh\nPATH=/usr/bin:/bin\ndir=$(dirname \"$0\")\necho $$ > \"$dir/pid\"\n"
                             "printf '%s\\n' \"$@\" > \"$dir/arguments\"\n"
                             + body + "\n");
                script.close();
                script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            }
        }
        qputenv("PATH", QFile::encodeName(folder_.path()));
    }
    ~StandInOpener()
    {
        qputenv("PATH", previousPath_);
        // An opener a failed test left waiting is stopped, by its id, if it is still our child.
        QFile pidFile(folder_.filePath(QStringLiteral("pid")));
        if (!pidFile.open(QIODevice::ReadOnly))
            return;
        // Text that is not a number gives 0, which must not reach kill(), since 0 there means the
        // whole process group.
        const pid_t pid = pidFile.readAll().trimmed().toInt();
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (pid > 0 && stat.open(QIODevice::ReadOnly)) {
            const QByteArray fields = stat.readAll();
            // The name in brackets may itself hold spaces or brackets, so the fields are counted
            // from the last bracket. "812 (sh) S 790 ..." leaves S, the state, and 790, the
            // parent's id. Z is a process that has already ended, and another parent means that
            // the id is no longer our opener's.
            const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
            if (after.size() > 1 && after[0] != "Z" && after[1].toInt() == ::getpid())
                ::kill(pid, SIGTERM);
        }
    }
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;

    QStringList arguments() const
    {
        QFile file(folder_.filePath(QStringLiteral("arguments")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The shell creates the file before printf fills it, so an empty list can mean "not yet".
        // Skipping empty parts drops the piece after the last line feed.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Lets a waiting opener go on to its failure.
    void release() const
    {
        QFile go(folder_.filePath(QStringLiteral("go")));
        go.open(QIODevice::WriteOnly);
    }

    // Fails once released, so that the test decides when; gives up by itself after ten seconds.
    static QByteArray waitingThenFailing()
    {
        // 200 turns of 0.05 seconds make the ten seconds. $dir comes from the lines the
        // constructor puts ahead of the body.
        return "n=0; while [ ! -e \"$dir/go\" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done; exit 4";
    }

private:
    QTemporaryDir folder_;
    QByteArray previousPath_;
};

// A tunnel window with its help file, whose watched starts really run.
struct HelpFixture : ShellFixture
{
    HelpFixture()
    {
        folders.writeStandInStunnel();
        helpFile = folders.writeProgram(QStringLiteral("SSL_Kestrom_Readme.txt"), helpText);
        // realStarter is set by its own initializer before this body runs, so there is a starter
        // to point at; the fixture keeps the ownership.
        processes.forwardTo = realStarter.get();
    }

    void clickHelp() const { window->form()->cmdHelp->click(); }
    // A viewer is a window of its own yet a child of the form, so this search finds it and it is
    // destroyed with the form.
    QList<HelpViewer*> viewers() const { return window->form()->findChildren<HelpViewer*>(); }

    std::unique_ptr<platform::ProcessStarter> realStarter = platform::makeProcessStarter();
    QString helpFile;
};

} // namespace

class tst_Help : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void helpFileOpensOncePerClick_data();
    void helpFileOpensOncePerClick();
    void missingHelpFileIsNamed();
    void openerThatCannotShowTheFile_data();
    void openerThatCannotShowTheFile();
    void openerThatShowsTheFile();
    void windowGoesOnWhileTheOpenerRuns();
    void helpFileGoneBeforeTheOpenerFailed();
    void windowClosedBeforeTheOpenerFailed();
};

void tst_Help::cleanup()
{
    // A closed window may still be waiting for its deleteLater(), and without this it would be
    // counted as left open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
}

void tst_Help::helpFileOpensOncePerClick_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("ordinary_help_file") << false;
    QTest::newRow("read_only_help_file") << true;
}

void tst_Help::helpFileOpensOncePerClick()
{
    QFETCH(bool, readOnly);
    ShellFixture f;
    f.folders.writeStandInStunnel();
    const QString help = f.folders.writeProgram(QStringLiteral("SSL_Kestrom_Readme.txt"), "help\n");
    if (readOnly)
        QVERIFY(QFile::setPermissions(help, QFileDevice::ReadOwner));
    f.window->show();
    f.window->form()->cmdHelp->click();
    QCOMPARE(f.processes.starts.size(), 1);
    QCOMPARE(f.processes.starts[0].program, QStringLiteral("xdg-open"));
    QCOMPARE(f.processes.starts[0].arguments, QStringList{help});
    f.window->form()->cmdHelp->click();
    QCOMPARE(f.processes.starts.size(), 2);
    QTRY_COMPARE(f.processes.ends.size(), 2);
    QVERIFY(f.window->form()->findChildren<HelpViewer*>().isEmpty());
    QVERIFY(f.messages.shown.isEmpty());
    QVERIFY(f.window->form()->isVisible());
    f.window->close();
}

void tst_Help::missingHelpFileIsNamed()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    f.window->form()->cmdHelp->click();
    const QString help = f.folders.programFolder() + QStringLiteral("/SSL_Kestrom_Readme.txt");
    const platform::Message missing{QStringLiteral("Could not find ") + help, platform::MessageIcon::Warning, {}};
    // Comparing the whole list also proves that the message came once. The empty starts below show
    // that the file is looked for before an opener is tried.
    QCOMPARE(f.messages.shown, QList<platform::Message>{missing});
    QVERIFY(f.processes.starts.isEmpty());
    f.window->close();
}

void tst_Help::openerThatCannotShowTheFile_data()
{
    QTest::addColumn<QByteArray>("opener");
    QTest::newRow("opener_reports_failure") << QByteArray("exit 4");
    QTest::newRow("opener_ended_by_a_signal") << QByteArray("kill -KILL $$");
    QTest::newRow("no_opener_on_the_path") << QByteArray();
}

void tst_Help::openerThatCannotShowTheFile()
{
    QFETCH(QByteArray, opener);
    StandInOpener standIn(opener);
    HelpFixture f;
    f.window->show();
    f.clickHelp();
    QTRY_COMPARE(f.processes.ends.size(), 1);
    QVERIFY(!f.processes.ends[0].succeeded);
    if (!opener.isEmpty())
        QCOMPARE(standIn.arguments(), QStringList{f.helpFile});

    QCOMPARE(f.viewers().size(), 1);
    HelpViewer* viewer = f.viewers().first();
    QVERIFY(viewer->isWindow());
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->windowTitle(), QStringLiteral("SSL_Kestrom_Readme.txt"));
    QVERIFY(viewer->txtHelp->isReadOnly());
    QCOMPARE(viewer->txtHelp->toPlainText(), QString::fromUtf8(helpText));

    // Another press tries the opener again and shows the same viewer.
    f.clickHelp();
    QTRY_COMPARE(f.processes.ends.size(), 2);
    // Read after the second failure has come in, so a duplicate viewer would show here.
    QCOMPARE(f.viewers().size(), 1);
    QVERIFY(f.messages.shown.isEmpty());
    f.window->close();
}

void tst_Help::openerThatShowsTheFile()
{
    StandInOpener standIn("exit 0");
    HelpFixture f;
    f.window->show();
    f.clickHelp();
    QTRY_COMPARE(f.processes.ends.size(), 1);
    QVERIFY(f.processes.ends[0].succeeded);
    QCOMPARE(standIn.arguments(), QStringList{f.helpFile});
    QVERIFY(f.viewers().isEmpty());
    f.window->close();
}

void tst_Help::windowGoesOnWhileTheOpenerRuns()
{
    StandInOpener standIn(StandInOpener::waitingThenFailing());
    HelpFixture f;
    f.window->show();
    QElapsedTimer clock;
    clock.start();
    f.clickHelp();
    // Two seconds is well under the ten the script may wait, so a press that blocked until the
    // opener ended would fail here.
    QVERIFY2(clock.elapsed() < 2000, "the press waited for the opener");
    QTRY_COMPARE(standIn.arguments(), QStringList{f.helpFile}); // the opener is running now
    // The wait runs the event loop, giving an early end or viewer the chance to show up before
    // both are checked to be absent.
    QTest::qWait(100);
    QVERIFY(f.processes.ends.isEmpty());
    QVERIFY(f.viewers().isEmpty());
    QTest::keyClicks(f.window->form()->txtUrl, QStringLiteral("example.test"));
    QCOMPARE(f.window->form()->urlText(), QStringLiteral("example.test"));

    standIn.release();
    QTRY_COMPARE(f.viewers().size(), 1);
    QCOMPARE(f.viewers().first()->txtHelp->toPlainText(), QString::fromUtf8(helpText));
    f.window->close();
}

void tst_Help::helpFileGoneBeforeTheOpenerFailed()
{
    StandInOpener standIn(StandInOpener::waitingThenFailing());
    HelpFixture f;
    f.window->show();
    f.clickHelp();
    QTRY_COMPARE(standIn.arguments(), QStringList{f.helpFile});
    // The file was there at the press and goes only once the opener runs, so what fails is the
    // later reading of it for the viewer.
    QVERIFY(QFile::remove(f.helpFile));
    standIn.release();
    QTRY_COMPARE(f.processes.ends.size(), 1);
    QCOMPARE(f.messages.shown.size(), 1);
    const platform::Message& shown = f.messages.shown.first();
    QVERIFY2(shown.text.startsWith(QStringLiteral("Could not read ") + f.helpFile + QStringLiteral("\r\n\r\n")),
             qPrintable(shown.text));
    QCOMPARE(shown.icon, platform::MessageIcon::Warning);
    QVERIFY(f.viewers().isEmpty());
    f.window->close();
}

void tst_Help::windowClosedBeforeTheOpenerFailed()
{
    StandInOpener standIn(StandInOpener::waitingThenFailing());
    HelpFixture f;
    f.window->show();
    f.clickHelp();
    QTRY_COMPARE(standIn.arguments(), QStringList{f.helpFile});
    f.window->close();
    // Destroys the form before the opener is released, so that the failure arrives with no window
    // left to show a viewer or a message.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    standIn.release();
    QTRY_COMPARE(f.processes.ends.size(), 1);
    QVERIFY(f.messages.shown.isEmpty());
    QVERIFY(!f.window->form());
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

QTEST_MAIN(tst_Help)
#include "tst_help.moc"
