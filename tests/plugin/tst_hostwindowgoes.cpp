#include "HostWindow.h"
#include "ListenerProcess.h"
#include "LoadedPlugin.h"
#include "UiWatch.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace {

const QString formName = QStringLiteral("frmStunnelShell");
// Every bound of the plug-in (target check, tunnel start) has passed well before this.
constexpr int patienceMs = 15000;

// The example host as its program runs it: the main window shown and the plug-in connected by class name,
// which adds the plug-in's entry to the Plugins menu.
class ExampleHost
{
public:
    explicit ExampleHost(const QString& url)
        : window(new HostWindow(url, true))
    {
        window->show();
        window->connectPlugin(QStringLiteral("Ostrand.plugin"));
    }
    ~ExampleHost() { delete window.data(); }
    ExampleHost(const ExampleHost&) = delete;
    ExampleHost& operator=(const ExampleHost&) = delete;

    bool connected() const
    {
        return window->statusBar()->currentMessage()
            == QLatin1String("Ostrand.plugin connected (host answered as version 1.4)");
    }
    QAction* pluginEntry() const
    {
        for (QAction* action : window->findChildren<QAction*>())
            if (action->text() == QLatin1String("Stunnel Kestrom"))
                return action;
        return nullptr;
    }

    QPointer<HostWindow> window;
};

// A target whose handshakes go unanswered: it never accepts, and one connection fills its queue. The
// plug-in's check of it runs for its whole bound.
class SilentTarget
{
public:
    SilentTarget()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::listen(listener_, 0) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler_ < 0 || ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), size) != 0)
            return;
        pollfd queued{listener_, POLLIN, 0};
        if (::poll(&queued, 1, 1000) == 1)
            port_ = ntohs(address.sin_port);
    }
    ~SilentTarget()
    {
        for (const int fd : {filler_, listener_})
            if (fd >= 0)
                ::close(fd);
    }
    SilentTarget(const SilentTarget&) = delete;
    SilentTarget& operator=(const SilentTarget&) = delete;

    int port() const { return port_; } // 0 when the queue could not be filled

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

// One showing through the host's Plugins entry, during which the host deletes its main window.
struct Showing
{
    bool shown = false;
    bool deleted = false;
    bool deletedDuringPress = false; // a press on the plug-in's window was still running
    int startsAtDeletion = -1; // stand-in starts when the window went
    bool quitToEnd = false; // StartUp had not returned `patienceMs` later: ended as the host quitting would
    int port = 0; // the port the window chose, as it shows it
    QPointer<QWidget> form;
};

// Opens the plug-in's window from the host's menu, runs `press` on it, and deletes the host's window at the
// first event handled once `due` answers true (given whether `press` still runs). Message boxes that open
// after the deletion are answered; a showing that outlasts the patience is ended so that the case can report.
Showing deleteHostWindowWhileShown(ExampleHost& host, const LoadedPlugin& plugin,
                                   const std::function<void(QWidget*)>& press,
                                   const std::function<bool(bool pressRunning)>& due)
{
    Showing showing;
    bool pressRunning = false;
    std::optional<ui::MessageAnswerer> answerer;
    QTimer poll;
    poll.setInterval(10);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.setInterval(patienceMs);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!due(pressRunning))
            return;
        poll.stop();
        showing.deleted = true;
        showing.deletedDuringPress = pressRunning;
        showing.startsAtDeletion = plugin.stunnel.starts();
        delete host.window.data();
        answerer.emplace();
        watchdog.start();
    });
    // No event loop of this thread runs normally after this: the cases that follow are skipped.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        showing.quitToEnd = true;
        QCoreApplication::exit(1);
    });
    ui::whenShown(formName, [&](QWidget* form) {
        showing.shown = true;
        showing.form = form;
        showing.port = form->findChild<QLabel*>(QStringLiteral("lblFreeport"))->text().section(u':', -1).toInt();
        poll.start();
        watchdog.start();
        pressRunning = true;
        press(form);
        pressRunning = false;
    });
    host.pluginEntry()->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return showing;
}

QString savedUsePemFile(const LoadedPlugin& plugin)
{
    return QSettings(plugin.folders.settingsFile(), QSettings::IniFormat)
        .value(QStringLiteral("Config/UsePEMFILE"))
        .toString();
}

enum class Open { Idle, HelpMessage };

} // namespace

// A host that deletes its main window while the plug-in's window shows modally over it, met with the example
// host's own window and automation object.
class tst_HostWindowGoes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deletedWhileShownEndsTheShowingAsAClose_data();
    void deletedWhileShownEndsTheShowingAsAClose();
    void deletedDuringALaunchLeavesNothingRunning_data();
    void deletedDuringALaunchLeavesNothingRunning();

private:
    bool applicationQuit_ = false;
};

void tst_HostWindowGoes::init()
{
    if (applicationQuit_)
        QSKIP("an earlier case had to quit the application to end its showing");
}

void tst_HostWindowGoes::cleanup()
{
    const QStringList leftOpen = ui::closeLeftOpenWindows();
    QVERIFY2(leftOpen.isEmpty(), qPrintable(QStringLiteral("left open: ") + leftOpen.join(QLatin1Char(' '))));
}

void tst_HostWindowGoes::deletedWhileShownEndsTheShowingAsAClose_data()
{
    QTest::addColumn<int>("open");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("idle_with_the_box_ticked") << int(Open::Idle) << true;
    QTest::newRow("idle_with_the_box_cleared") << int(Open::Idle) << false;
    // No help file in the program folder: Help shows its warning over the window.
    QTest::newRow("while_a_message_of_the_window_shows") << int(Open::HelpMessage) << true;
}

void tst_HostWindowGoes::deletedWhileShownEndsTheShowingAsAClose()
{
    QFETCH(int, open);
    QFETCH(bool, ticked);
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    // The opposite of what the user leaves, so that only a save at the close can make the setting right.
    QSettings(plugin.folders.settingsFile(), QSettings::IniFormat)
        .setValue(QStringLiteral("Config/UsePEMFILE"), ticked ? QStringLiteral("0") : QStringLiteral("1"));
    ExampleHost host(plugin.target.url(QStringLiteral("/x")));
    QVERIFY(host.connected() && host.pluginEntry());

    bool loadedAsSaved = false;
    const Showing showing = deleteHostWindowWhileShown(
        host, plugin,
        [&](QWidget* form) {
            auto* box = form->findChild<QCheckBox*>(QStringLiteral("chkClientCert"));
            loadedAsSaved = box->isChecked() != ticked;
            box->setChecked(ticked);
            if (Open(open) == Open::HelpMessage)
                form->findChild<QPushButton*>(QStringLiteral("cmdHelp"))->click();
        },
        [open](bool) {
            if (Open(open) == Open::Idle)
                return true;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                    return true;
            return false;
        });
    applicationQuit_ = showing.quitToEnd;

    QVERIFY(showing.shown);
    QVERIFY(showing.deleted);
    QVERIFY(loadedAsSaved);
    QVERIFY2(!showing.quitToEnd, "StartUp had not returned long after the host deleted its window");
    QVERIFY(!showing.form);
    QVERIFY(ui::shownWindows(formName).isEmpty());
    QCOMPARE(savedUsePemFile(plugin), ticked ? QStringLiteral("1") : QStringLiteral("0"));
}

void tst_HostWindowGoes::deletedDuringALaunchLeavesNothingRunning_data()
{
    QTest::addColumn<bool>("silentTarget");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("stunnelStartedFirst");
    QTest::newRow("while_the_target_is_checked") << true << QByteArray("listen") << false;
    QTest::newRow("once_a_slow_stunnel_was_started") << false << QByteArray("slower") << true;
}

void tst_HostWindowGoes::deletedDuringALaunchLeavesNothingRunning()
{
    QFETCH(bool, silentTarget);
    QFETCH(QByteArray, mode);
    QFETCH(bool, stunnelStartedFirst);
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    plugin.stunnel.setMode(mode);
    const SilentTarget silent;
    if (silentTarget)
        QVERIFY(silent.port() > 0);
    const QString url = silentTarget ? QStringLiteral("https://127.0.0.1:%1/x").arg(silent.port())
                                     : plugin.target.url(QStringLiteral("/x"));
    ExampleHost host(url);
    QVERIFY(host.connected() && host.pluginEntry());

    QDeadlineTimer standInListens; // when a stand-in left running would have started to listen
    const Showing showing = deleteHostWindowWhileShown(
        host, plugin, [](QWidget* form) { ui::pressDone(form); },
        [&](bool pressRunning) {
            if (!pressRunning || (stunnelStartedFirst && plugin.stunnel.starts() == 0))
                return false;
            standInListens.setRemainingTime(3500);
            return true;
        });
    applicationQuit_ = showing.quitToEnd;

    QVERIFY(showing.shown);
    QVERIFY(showing.deleted);
    QVERIFY(showing.deletedDuringPress);
    QCOMPARE(showing.startsAtDeletion > 0, stunnelStartedFirst);
    QVERIFY2(!showing.quitToEnd, "StartUp had not returned long after the host deleted its window");
    QVERIFY(!showing.form);
    QVERIFY(ui::shownWindows(formName).isEmpty());
    QVERIFY2(showing.port >= 1030 && showing.port <= 1230, qPrintable(QString::number(showing.port)));
    // The launch may have moved to the next free port when another program held the window's own.
    // Nothing was started before the check ended; other programs on this machine may use the port.
    if (plugin.stunnel.starts() > 0)
        QTest::qWait(int(standInListens.remainingTime()));
    QCOMPARE(plugin.stunnel.running(), QList<int64_t>());
    if (plugin.stunnel.starts() > 0)
        QVERIFY2(canListenOn(plugin.listenPort()),
                 qPrintable(QStringLiteral("port %1 is listened on").arg(plugin.listenPort())));
}

QTEST_MAIN(tst_HostWindowGoes)
#include "tst_hostwindowgoes.moc"
