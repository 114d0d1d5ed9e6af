// The tunnel window on an X server of the test's own (Xvfb) keeps answering the window manager's pings
// while a slow tunnel comes up; a window that stops answering is offered to the user as hung.
#include "LaunchFixture.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QTest>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto pingInterval = milliseconds(200);
constexpr auto answerBound = milliseconds(100);
// How long the stand-in in mode "slower" waits before it listens.
constexpr auto standInDelay = milliseconds(2500);

long long msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// An X server of the test's own on a display it finds free itself, stopped by its id. Started without Qt:
// it has to be up before the application object, and to outlive it.
class XvfbProcess
{
public:
    XvfbProcess() = default;
    XvfbProcess(const XvfbProcess&) = delete;
    XvfbProcess& operator=(const XvfbProcess&) = delete;
    ~XvfbProcess()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        for (int tries = 0; tries < 500; ++tries) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    bool start()
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return false;
        ::fcntl(pipe[0], F_SETFD, FD_CLOEXEC);
        // Xvfb writes the display it took to this descriptor once it accepts clients.
        const std::string fd = std::to_string(pipe[1]);
        const char* argv[]
            = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (spawned != 0) {
            pid_ = 0;
            ::close(pipe[0]);
            return false;
        }
        std::string number;
        pollfd readable{pipe[0], POLLIN, 0};
        char c = 0;
        while (::poll(&readable, 1, 10000) == 1 && ::read(pipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe[0]);
        display_ = ":" + number;
        return c == '\n' && !number.empty();
    }

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

enum class Phase { None, Idle, Launch };

struct Ping
{
    Phase phase;
    Clock::time_point sent;
    std::optional<Clock::time_point> answered;
};

// Plays the window manager's part on a connection of its own: sends _NET_WM_PING to `window` every
// ping interval while a phase is set, on a thread of its own, and notes when each comes back to the root
// window. A window answers only from its event loop, so an unanswered ping shows a blocked one.
class WmPinger
{
public:
    WmPinger(const std::string& display, xcb_window_t window)
        : connection_(xcb_connect(display.c_str(), &screen_))
        , window_(window)
    {
        if (xcb_connection_has_error(connection_))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screen_; ++i)
            xcb_screen_next(&screens);
        root_ = screens.data->root;
        // The answer goes to the root for whoever selects the mask it is sent with: the manager's
        // substructure notification by the convention, structure notification as the toolkit sends it.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        protocols_ = atom("WM_PROTOCOLS");
        ping_ = atom("_NET_WM_PING");
        if (protocols_ == XCB_ATOM_NONE || ping_ == XCB_ATOM_NONE)
            return;
        thread_ = std::thread([this] { run(); });
    }
    WmPinger(const WmPinger&) = delete;
    WmPinger& operator=(const WmPinger&) = delete;
    ~WmPinger()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        xcb_disconnect(connection_);
    }

    bool running() const { return thread_.joinable(); }
    void setPhase(Phase phase) { phase_ = phase; }

    std::vector<Ping> pings(Phase phase) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Ping> of;
        for (const Ping& ping : pings_)
            if (ping.phase == phase)
                of.push_back(ping);
        return of;
    }

private:
    xcb_atom_t atom(const char* name) const
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    void run()
    {
        Phase lastSent = Phase::None;
        auto next = Clock::now();
        while (!stopping_) {
            const Phase phase = phase_;
            // A new phase gets its first ping at once.
            if (phase != Phase::None && (phase != lastSent || Clock::now() >= next)) {
                send(phase);
                lastSent = phase;
                next = Clock::now() + pingInterval;
            }
            takeAnswers();
            pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&readable, 1, 5);
        }
    }

    void send(Phase phase)
    {
        uint32_t serial = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            pings_.push_back({phase, Clock::now(), std::nullopt});
            serial = static_cast<uint32_t>(pings_.size());
        }
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window_;
        event.type = protocols_;
        event.data.data32[0] = ping_;
        event.data.data32[1] = XCB_CURRENT_TIME;
        event.data.data32[2] = window_;
        event.data.data32[3] = serial; // comes back unchanged in the answer
        xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

    void takeAnswers()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const auto now = Clock::now();
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                const uint32_t serial = message->data.data32[3];
                const std::lock_guard<std::mutex> lock(mutex_);
                if (message->window == root_ && message->type == protocols_ && message->data.data32[0] == ping_
                    && serial >= 1 && serial <= pings_.size() && !pings_[serial - 1].answered)
                    pings_[serial - 1].answered = now;
            }
            std::free(event);
        }
    }

    int screen_ = 0;
    xcb_connection_t* connection_;
    xcb_window_t window_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t ping_ = XCB_ATOM_NONE;
    std::atomic<Phase> phase_{Phase::None};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Ping> pings_;
    std::thread thread_;
};

// Each ping slower than the bound, with when it went out relative to `start`; empty when all came back in time.
QString lateAnswers(const std::vector<Ping>& pings, Clock::time_point start)
{
    QStringList late;
    for (const Ping& ping : pings) {
        if (ping.answered && *ping.answered - ping.sent <= answerBound)
            continue;
        late.append(ping.answered ? QStringLiteral("sent at %1 ms, answered after %2 ms")
                                        .arg(msBetween(start, ping.sent))
                                        .arg(msBetween(ping.sent, *ping.answered))
                                  : QStringLiteral("sent at %1 ms, never answered").arg(msBetween(start, ping.sent)));
    }
    return late.join(QStringLiteral("; "));
}

std::string xDisplay;

} // namespace

class tst_WindowAnswersXvfb : public QObject
{
    Q_OBJECT

private slots:
    void answersPingsWhileSlowTunnelComesUp();
};

void tst_WindowAnswersXvfb::answersPingsWhileSlowTunnelComesUp()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    LaunchFixture f;
    f.setMode("slower");
    f.window->show();
    ShellForm* form = f.window->form();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    WmPinger pinger(xDisplay, static_cast<xcb_window_t>(form->winId()));
    QVERIFY2(pinger.running(), "no connection of our own to the X server");

    // Answered while idle, the pings show that the window takes them and that the answers are seen.
    const auto idleStart = Clock::now();
    pinger.setPhase(Phase::Idle);
    QTest::qWait(1000);
    pinger.setPhase(Phase::None);
    QTest::qWait(300);
    const std::vector<Ping> idle = pinger.pings(Phase::Idle);
    const QString lateWhileIdle = lateAnswers(idle, idleStart);
    qInfo("while idle: %zu pings, late: [%s]", idle.size(), qPrintable(lateWhileIdle));
    QVERIFY2(idle.size() >= 4, "too few pings while idle");
    QVERIFY2(lateWhileIdle.isEmpty(), qPrintable(lateWhileIdle));

    const auto launchStart = Clock::now();
    pinger.setPhase(Phase::Launch);
    const bool started = f.window->startStunnel(QStringLiteral("10.1.2.3"), 443);
    const auto launchEnd = Clock::now();
    pinger.setPhase(Phase::None);
    // Late answers still come in, so that the failure tells how late.
    QTest::qWait(500);
    const std::vector<Ping> launch = pinger.pings(Phase::Launch);
    const QString lateDuringLaunch = lateAnswers(launch, launchStart);
    qInfo("launch: %s after %lld ms, %zu pings, late: [%s]", started ? "listening" : "failed",
          msBetween(launchStart, launchEnd), launch.size(), qPrintable(lateDuringLaunch));

    QVERIFY2(started, qPrintable(f.window->lastError));
    QVERIFY2(launchEnd - launchStart >= standInDelay, "the tunnel came up before the stand-in listened");
    QVERIFY2(launch.size() >= 8, "too few pings during the launch");
    QVERIFY2(lateDuringLaunch.isEmpty(), qPrintable(lateDuringLaunch));
}

// The application object connects to the display at once: the X server has to be up before it.
int main(int argc, char** argv)
{
    XvfbProcess xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xDisplay = xvfb.display();
    // CTest asks for the offscreen platform for every test; this one needs the X server.
    qputenv("DISPLAY", QByteArray::fromStdString(xDisplay));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    int status = 0;
    {
        QApplication application(argc, argv);
        tst_WindowAnswersXvfb test;
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_windowanswers_xvfb.moc"
