/*
 * Starts a private X server and observes it as an ordinary client. PrivateXServer learns the
 * display number through a pipe, and XWatcher::open() connects to that display and subscribes to
 * window and clipboard events. All events pass through nextEvent(), which records them in members;
 * the await methods reset or read those members and pump it until their condition holds or the
 * deadline passes. Because state is shared, takeClipboard() belongs before the program under test
 * starts, and click() before awaitHandOff().
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

int remainingMs(BenchClock::time_point deadline)
{
    // Rounds down, so 0.9 ms left gives 0. A past deadline also gives 0, because poll() takes a
    // negative timeout as waiting without end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A window may go between its event and the question about it: such errors are expected here.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

PrivateXServer::~PrivateXServer()
{
    // The check matters beyond a server that never started: kill() with pid 0 would signal this
    // process's whole group.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool PrivateXServer::start()
{
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of Xvfb; the copy made at descriptor 3
    // does not inherit the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    // Xvfb picks a free display itself and writes its number to descriptor 3 once it takes clients.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = "Xvfb";
    char displayFd[] = "-displayfd";
    char three[] = "3";
    char screenOption[] = "-screen";
    char zero[] = "0";
    char geometry[] = "1280x1024x24";
    char noListen[] = "-nolisten";
    char tcp[] = "tcp";
    char* argv[] = {program, displayFd, three, screenOption, zero, geometry, noListen, tcp, nullptr};
    const int error = posix_spawnp(&pid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (error != 0) {
        // A failed spawn may leave the pid unspecified, and the destructor must not signal it.
        pid_ = 0;
        ::close(pipeFds[0]);
        return false;
    }
    const auto deadline = BenchClock::now() + std::chrono::seconds(10);
    char buffer[32];
    size_t size = 0;
    // The number can arrive in pieces, so reading goes on until the newline that ends it, the
    // buffer is full, or the deadline passes.
    while (size < sizeof buffer && (size == 0 || buffer[size - 1] != '\n')) {
        pollfd ready{pipeFds[0], POLLIN, 0};
        if (::poll(&ready, 1, remainingMs(deadline)) <= 0)
            break;
        const ssize_t got = ::read(pipeFds[0], buffer + size, sizeof buffer - size);
        // Zero means end of file: the parent's write end is closed above, so an Xvfb that exits
        // early ends the wait at once.
        if (got <= 0)
            break;
        size += static_cast<size_t>(got);
    }
    ::close(pipeFds[0]);
    // "99" and its newline become ":99". With nothing read, start() fails but pid_ stays set, so
    // the destructor still stops the server.
    const QByteArray number = QByteArray(buffer, static_cast<qsizetype>(size)).trimmed();
    if (number.isEmpty())
        return false;
    display_ = ':' + number;
    return true;
}

XWatcher::~XWatcher()
{
    if (display_)
        XCloseDisplay(display_);
}

bool XWatcher::open(const QByteArray& display)
{
    // Xlib's default handler ends the program on a protocol error. The handler is process-wide,
    // not tied to this display.
    XSetErrorHandler(ignoreErrors);
    display_ = XOpenDisplay(display.constData());
    if (!display_)
        return false;
    int fixesError = 0;
    int major = 0;
    int minor = 0;
    int opcode = 0;
    int testEvent = 0;
    int testError = 0;
    if (!XFixesQueryExtension(display_, &fixesEvent_, &fixesError)
        || !XTestQueryExtension(display_, &testEvent, &testError, &major, &minor)
        || !XQueryExtension(display_, "XTEST", &opcode, &testEvent, &testError))
        return false;
    const Window root = DefaultRootWindow(display_);
    // Never mapped, so it raises no map event itself; it only serves as clipboard owner and as the
    // place where converted text is delivered.
    own_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    XSelectInput(display_, root, SubstructureNotifyMask);
    XFixesSelectSelectionInput(display_, root, clipboard_, XFixesSetSelectionOwnerNotifyMask);
    // Makes the server process the subscriptions before returning, so windows mapped from now on
    // are reported.
    XSync(display_, False);
    return true;
}

void XWatcher::takeClipboard()
{
    XSetSelectionOwner(display_, clipboard_, own_, CurrentTime);
    // Once this returns, events caused by the takeover are already queued, and the drain below
    // removes them.
    XSync(display_, False);
    while (nextEvent(BenchClock::now())) { } // what the previous round left
    ownerChanged_.reset();
}

unsigned long XWatcher::awaitMapped(const QString& title, BenchClock::time_point deadline)
{
    // Forgets windows already handled; a map event still waiting in the queue does count.
    mapped_ = 0;
    while (!(mapped_ && mappedTitle_ == title))
        if (!nextEvent(deadline) && BenchClock::now() >= deadline)
            return 0;
    return mapped_;
}

BenchClock::time_point XWatcher::click(unsigned long window, int x, int y)
{
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    // The fake motion takes root coordinates: with the window at (100, 50), the point (488, 212)
    // becomes (588, 262).
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
    XSync(display_, False);
    // Long enough for the window to take the pointer as on its button, as a user's hand would be.
    const auto settled = BenchClock::now() + std::chrono::milliseconds(50);
    while (BenchClock::now() < settled)
        nextEvent(settled);
    // Cleared after the pointer has settled and before the press, so that only what follows the
    // click can satisfy awaitHandOff().
    ownerChanged_.reset();
    unmapped_.reset();
    unmappedWindow_ = 0;
    const auto pressed = BenchClock::now();
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    return pressed;
}

std::optional<BenchClock::time_point> XWatcher::awaitHandOff(unsigned long window, BenchClock::time_point deadline)
{
    // The two events may come in either order. Seen at 12 ms and 15 ms, they give 15 ms.
    while (!(ownerChanged_ && unmapped_ && unmappedWindow_ == window))
        if (!nextEvent(deadline) && BenchClock::now() >= deadline)
            return std::nullopt;
    return std::max(*ownerChanged_, *unmapped_);
}

QString XWatcher::clipboardText(BenchClock::time_point deadline)
{
    selectionText_.reset();
    selectionRefused_ = false;
    const Atom property = XInternAtom(display_, "BENCH_CLIPBOARD", False);
    // Asks the owner to write its text into the property on own_; the answer comes as a
    // SelectionNotify, which nextEvent() turns into text or a refusal.
    XConvertSelection(display_, clipboard_, XInternAtom(display_, "UTF8_STRING", False), property, own_, CurrentTime);
    XFlush(display_);
    while (!selectionText_ && !selectionRefused_)
        if (!nextEvent(deadline) && BenchClock::now() >= deadline)
            return {};
    return selectionText_ ? QString::fromUtf8(*selectionText_) : QString();
}

bool XWatcher::nextEvent(BenchClock::time_point deadline)
{
    // Xlib may already have read events off the socket into its queue, where poll() would not see
    // them, so the queue is asked first. XPending() also flushes outgoing requests.
    if (XPending(display_) == 0) {
        pollfd ready{ConnectionNumber(display_), POLLIN, 0};
        if (::poll(&ready, 1, remainingMs(deadline)) <= 0)
            return false;
    }
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Times are taken when an event is handled here, so a caller that measures must already be
        // pumping when it arrives.
        const auto now = BenchClock::now();
        if (event.type == MapNotify) {
            char* name = nullptr;
            // The title stays empty when the window has none or has already gone.
            mappedTitle_.clear();
            if (XFetchName(display_, event.xmap.window, &name) && name) {
                mappedTitle_ = QString::fromLocal8Bit(name);
                XFree(name);
            }
            mapped_ = event.xmap.window;
        } else if (event.type == UnmapNotify) {
            unmapped_ = now;
            unmappedWindow_ = event.xunmap.window;
        } else if (event.type == fixesEvent_ + XFixesSelectionNotify) {
            const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            // Keeps the first foreign owner since the last reset; this client's own takeover and a
            // clipboard left without owner do not count.
            if (change.owner != own_ && change.owner != None && !ownerChanged_)
                ownerChanged_ = now;
        } else if (event.type == SelectionNotify && event.xselection.requestor == own_) {
            if (event.xselection.property == None) {
                selectionRefused_ = true;
                continue;
            }
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long left = 0;
            unsigned char* data = nullptr;
            // The length is in 32-bit units, so up to 262144 bytes are read; True deletes the
            // property once it has been read to its end.
            if (XGetWindowProperty(display_, own_, event.xselection.property, 0, 1 << 16, True, AnyPropertyType, &type,
                                   &format, &items, &left, &data)
                    == Success
                && data) {
                selectionText_ = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(items));
                XFree(data);
            } else {
                selectionRefused_ = true;
            }
        } else if (event.type == SelectionRequest) {
            // Nobody is meant to read this client's clipboard: refused.
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = event.xselectionrequest.requestor;
            reply.xselection.selection = event.xselectionrequest.selection;
            reply.xselection.target = event.xselectionrequest.target;
            // A property of None tells the requestor that it gets nothing, so it need not wait for
            // an answer.
            reply.xselection.property = None;
            reply.xselection.time = event.xselectionrequest.time;
            XSendEvent(display_, event.xselectionrequest.requestor, False, 0, &reply);
            XFlush(display_);
        }
    }
    // True means only that events were handled, perhaps unrelated ones, so callers test their own
    // condition again.
    return true;
}
