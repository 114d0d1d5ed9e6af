// Done and the check of the target that comes before every launch, with the check stood in.
#include "ShellFixture.h"
#include "StandInStunnel.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using platform::Message;
using platform::MessageIcon;

namespace {

const QString before = QStringLiteral("clipboard before Done");

// Counts the paint events `widget` gets while `during` holds.
class PaintCounter : public QObject
{
public:
    PaintCounter(QWidget* widget, std::function<bool()> during)
        : during_(std::move(during))
    {
        widget->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && during_())
            ++paints;
        return false;
    }

private:
    std::function<bool()> during_;
};

// What the window looked like while a held check was running.
struct WhileChecking
{
    bool seen = false;
    bool doneEnabled = true;
    bool busyCursor = false;
    int paints = 0;
};

// Other programs on this machine may take the port a window chose in the moment before its launch: the
// launch then fails naming that port and starts nothing. Such a run shows nothing about the window.
bool portTakenMeanwhile(const ShellFixture& f, const StandInStunnel& stunnel)
{
    return stunnel.starts() == 0 && f.window->lastError.contains(QStringLiteral("port %1 ").arg(f.window->listenPort));
}

} // namespace

class tst_TargetCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unreachableTargetStopsTheLaunch();
    void portsOutsideTheRangeNeverReachTheCheck_data();
    void portsOutsideTheRangeNeverReachTheCheck();
    void windowRepaintsAndRefusesASecondPressWhileChecking();
    void closingDuringTheCheckStartsNothing();
    void closingDuringADirectLaunchStartsNothing();
    void checkIsPreparedOnceTheUserReachesTheWindow();

private:
    void pressWhileChecking(bool* portTaken);
};

void tst_TargetCheck::init()
{
    QGuiApplication::clipboard()->setText(before);
}

void tst_TargetCheck::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
    QVERIFY(!QGuiApplication::overrideCursor());
}

void tst_TargetCheck::unreachableTargetStopsTheLaunch()
{
    ShellFixture f;
    StandInStunnel stunnel(f.folders.programFolder());
    const QString failure = QStringLiteral("no answer from intranet.example:8443 within 5 seconds");
    f.reachability.failWith(failure);
    f.window->show();
    ShellForm* form = f.window->form();
    form->chkSaveCmdLine->setChecked(true);
    form->setUrlText(QStringLiteral("https://intranet.example:8443/x"));
    form->cmdDone->click();

    using Check = QPair<QString, int>;
    QCOMPARE(f.reachability.checks(), QList<Check>{Check(QStringLiteral("intranet.example"), 8443)});
    QCOMPARE(f.window->lastError, failure);
    const Message launchFailed{QStringLiteral("Stunnel startup failed:\r\n\r\n") + failure, MessageIcon::Warning, {}};
    QCOMPARE(f.messages.shown, QList<Message>{launchFailed});
    QCOMPARE(stunnel.starts(), 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), before);
    // The command file was written before the check, for the user to start the tunnel by hand.
    QVERIFY(StandInStunnel::read(stunnel.file(QStringLiteral("stunnel.sh"))).contains("intranet.example:8443"));
    // The window is as it was: open, Done pressable again.
    QCOMPARE(f.window->form(), form);
    QVERIFY(form->cmdDone->isEnabled());
    f.window->close();
}

void tst_TargetCheck::portsOutsideTheRangeNeverReachTheCheck_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::newRow("five_nines") << "https://example.test:99999/"
                                << "invalid port: 99999";
    QTest::newRow("zero") << "example.test:0"
                          << "invalid port: 0";
    QTest::newRow("minus_one") << "example.test:-1/x"
                               << "invalid port: -1";
}

void tst_TargetCheck::portsOutsideTheRangeNeverReachTheCheck()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    ShellFixture f;
    StandInStunnel stunnel(f.folders.programFolder());
    f.window->show();
    f.window->form()->setUrlText(url);
    f.window->form()->cmdDone->click();
    const Message invalidPort{message, MessageIcon::Warning, {}};
    QCOMPARE(f.messages.shown, QList<Message>{invalidPort});
    QVERIFY(f.reachability.checks().isEmpty());
    QCOMPARE(stunnel.starts(), 0);
    f.window->close();
}

void tst_TargetCheck::windowRepaintsAndRefusesASecondPressWhileChecking()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool portTaken = false;
        pressWhileChecking(&portTaken);
        if (QTest::currentTestFailed() || !portTaken)
            return;
    }
    QFAIL("other programs took the window's port before each launch");
}

void tst_TargetCheck::pressWhileChecking(bool* portTaken)
{
    ShellFixture f;
    StandInStunnel stunnel(f.folders.programFolder());
    f.window->show();
    ShellForm* form = f.window->form();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    form->setUrlText(QStringLiteral("example.test/slow"));
    PaintCounter counter(form->cmdDone, [&f] { return f.reachability.checking(); });

    f.reachability.hold();
    WhileChecking seen;
    QTimer::singleShot(0, form, [&] {
        seen.seen = QTest::qWaitFor([&f] { return f.reachability.checking(); }, 5000);
        seen.doneEnabled = form->cmdDone->isEnabled();
        // Shown once the check has taken longer than a glance.
        seen.busyCursor = QTest::qWaitFor(
            [] {
                return QGuiApplication::overrideCursor()
                    && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
            },
            2000);
        // A second press, by mouse and by the button's own click, while the first one waits.
        QTest::mouseClick(form->cmdDone, Qt::LeftButton);
        form->cmdDone->click();
        seen.paints = QTest::qWaitFor([&counter] { return counter.paints > 0; }, 2000) ? counter.paints : 0;
        f.reachability.release();
    });
    form->cmdDone->click();

    QVERIFY2(seen.seen, "the check never ran while Done was pressed");
    QVERIFY(!seen.doneEnabled);
    QVERIFY(seen.busyCursor);
    QVERIFY2(seen.paints > 0, "the window did not repaint while the check ran");
    QCOMPARE(f.reachability.checks().size(), 1);
    if ((*portTaken = portTakenMeanwhile(f, stunnel))) {
        f.window->close();
        return;
    }
    QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.value(0).text));
    QCOMPARE(stunnel.starts(), 1);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("http://127.0.0.1:%1/slow").arg(f.window->listenPort));
    QVERIFY(!f.window->form());
}

void tst_TargetCheck::closingDuringTheCheckStartsNothing()
{
    ShellFixture f;
    StandInStunnel stunnel(f.folders.programFolder());
    QSignalSpy unloaded(f.window.get(), &frmStunnelShell::unloaded);
    f.window->show();
    QPointer<ShellForm> form = f.window->form();
    form->setUrlText(QStringLiteral("example.test/closed"));

    f.reachability.hold();
    bool closedWhileChecking = false;
    bool formKeptWhilePressed = false;
    QTimer::singleShot(0, form, [&] {
        const bool checking = QTest::qWaitFor([&f] { return f.reachability.checking(); }, 5000);
        form->close();
        closedWhileChecking = checking && f.reachability.checking() && !f.window->form();
        // Whatever was queued for the closed window runs now, before the check ends; the form whose
        // handlers are still running the press must outlive it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(50);
        formKeptWhilePressed = !form.isNull();
        f.reachability.release();
    });
    QTest::mouseClick(form->cmdDone, Qt::LeftButton);

    QVERIFY(closedWhileChecking);
    QVERIFY(formKeptWhilePressed);
    QCOMPARE(unloaded.size(), 1);
    QCOMPARE(f.reachability.checks().size(), 1);
    QCOMPARE(stunnel.starts(), 0);
    QVERIFY(f.messages.shown.isEmpty());
    QCOMPARE(QGuiApplication::clipboard()->text(), before);
    QCOMPARE(f.window->lastError, QStringLiteral("The window was closed before the tunnel was started"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!form); // deleted once the press was over

    // The next showing takes the press and launches as usual.
    f.window->show();
    f.window->form()->setUrlText(QStringLiteral("example.test/again"));
    f.window->form()->cmdDone->click();
    QCOMPARE(f.reachability.checks().size(), 2);
    if (portTakenMeanwhile(f, stunnel)) {
        f.window->close();
        return;
    }
    QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.value(0).text));
    QCOMPARE(stunnel.starts(), 1);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("http://127.0.0.1:%1/again").arg(f.window->listenPort));
}

void tst_TargetCheck::closingDuringADirectLaunchStartsNothing()
{
    // The launch called without Done, as another front end would: no press holds the form back.
    ShellFixture f;
    StandInStunnel stunnel(f.folders.programFolder());
    f.window->show();
    f.reachability.hold();
    QTimer::singleShot(0, f.window->form(), [&f] {
        if (QTest::qWaitFor([&f] { return f.reachability.checking(); }, 5000))
            f.window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        f.reachability.release();
    });
    QVERIFY(!f.window->startStunnel(QStringLiteral("example.test"), 443));
    QCOMPARE(f.window->lastError, QStringLiteral("The window was closed before the tunnel was started"));
    QCOMPARE(stunnel.starts(), 0);
}

// Start-up reads nothing ahead for the check; the pointer or a key in the window does, once.
void tst_TargetCheck::checkIsPreparedOnceTheUserReachesTheWindow()
{
    ShellFixture f;
    QCursor::setPos(4000, 4000); // the pointer away from where the window opens
    f.window->show();
    ShellForm* form = f.window->form();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QTest::qWait(50);
    QCOMPARE(f.reachability.prepares(), 0);

    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(form->cmdDone, &enter);
    QTRY_COMPARE(f.reachability.prepares(), 1);
    QTest::keyClick(form->txtUrl, Qt::Key_A);
    QCoreApplication::sendEvent(form, &enter);
    QTest::qWait(50);
    QCOMPARE(f.reachability.prepares(), 1);
    f.window->close();
}

QTEST_MAIN(tst_TargetCheck)
#include "tst_targetcheck.moc"
