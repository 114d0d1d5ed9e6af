// Starts a window program and reports, as the X server sees it, how long it took from exec until its
// window titled TITLE was mapped and until that window was first drawn into, and the program's peak
// memory (VmHWM) SETTLE_MS after that first paint; then stops the program. One line on standard output:
// "<mapped µs> <painted µs> <peak kB>". Exits 2 when the window did not show within 30 s.
//
// Usage: startup_probe TITLE SETTLE_MS PROGRAM [ARGS...]   (on the display DISPLAY names)

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A window may go between its event and the question about it.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

long long microsecondsSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(end - start).count();
}

std::string peakMemoryKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::to_string(std::strtoll(line.c_str() + 6, nullptr, 10));
    return "0";
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_probe TITLE SETTLE_MS PROGRAM [ARGS...]\n");
        return 2;
    }
    const std::string title = argv[1];
    const int settleMs = std::atoi(argv[2]);
    XSetErrorHandler(ignoreErrors);
    Display* display = XOpenDisplay(nullptr);
    int damageEvent = 0;
    int damageError = 0;
    if (!display || !XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "no X display with the damage extension\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[3], nullptr, nullptr, argv + 3, environ) != 0) {
        std::fprintf(stderr, "%s did not start\n", argv[3]);
        return 2;
    }
    // Every window is watched for drawing from its creation, before it can be drawn into.
    std::set<Window> created;
    Window shown = 0;
    Clock::time_point mapped;
    Clock::time_point painted;
    bool paintSeen = false;
    const auto deadline = start + std::chrono::seconds(30);
    while (!paintSeen && Clock::now() < deadline) {
        if (XPending(display) == 0) {
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            ::poll(&ready, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        const auto now = Clock::now();
        if (event.type == CreateNotify) {
            created.insert(event.xcreatewindow.window);
            XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
            XFlush(display);
        } else if (event.type == MapNotify && !shown) {
            char* name = nullptr;
            if (XFetchName(display, event.xmap.window, &name) && name) {
                if (title == name) {
                    shown = event.xmap.window;
                    mapped = now;
                }
                XFree(name);
            }
        } else if (event.type == damageEvent + XDamageNotify) {
            const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
            if (shown && damage.drawable == shown) {
                painted = now;
                paintSeen = true;
            }
        }
    }
    int status = 0;
    if (!paintSeen) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        std::fprintf(stderr, "no window titled '%s' was shown and drawn within 30 s\n", title.c_str());
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const std::string peak = peakMemoryKb(pid);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
    std::printf("%lld %lld %s\n", microsecondsSince(start, mapped), microsecondsSince(start, painted), peak.c_str());
    XCloseDisplay(display);
    return 0;
}
