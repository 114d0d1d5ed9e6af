#pragma once

#include "WrapperStart.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

typedef struct _XDisplay Display;

// A private Xvfb for one benchmark run, on a display it picks itself; stopped with the object.
class PrivateXServer
{
public:
    PrivateXServer() = default;
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer();

    // Starts it and waits until it takes clients; false when it did not.
    bool start();
    // ":N", once started.
    QByteArray display() const { return display_; }

private:
    pid_t pid_ = 0;
    QByteArray display_;
};

// A client of that server that watches what the benchmark needs through the server itself: windows
// mapped and unmapped on the root window, and the owner of the clipboard; it clicks as a pointer
// would (the server's test extension) and reads the clipboard as any program would.
class XWatcher
{
public:
    XWatcher() = default;
    XWatcher(const XWatcher&) = delete;
    XWatcher& operator=(const XWatcher&) = delete;
    ~XWatcher();

    bool open(const QByteArray& display);

    // Takes the clipboard for a window of this client, so that the next owner shows as a change.
    void takeClipboard();
    // Waits until a window titled `title` is mapped on the root window; its id, or 0 at the deadline.
    unsigned long awaitMapped(const QString& title, BenchClock::time_point deadline);
    // Moves the pointer to (x, y) of `window`, untimed; then presses and releases the first button there
    // and returns the moment the press went to the server.
    BenchClock::time_point click(unsigned long window, int x, int y);
    // Waits until another client owns the clipboard and `window` is unmapped; the moment the later of
    // the two was seen, or nothing at the deadline.
    std::optional<BenchClock::time_point> awaitHandOff(unsigned long window, BenchClock::time_point deadline);
    // The clipboard's text as its owner gives it, empty when it gives none before the deadline.
    QString clipboardText(BenchClock::time_point deadline);

private:
    // Handles the events that came; false once the deadline has passed without one.
    bool nextEvent(BenchClock::time_point deadline);

    Display* display_ = nullptr;
    unsigned long own_ = 0; // this client's window, which takes the clipboard
    unsigned long clipboard_ = 0;
    int fixesEvent_ = 0;
    // Seen since the last reset.
    unsigned long mapped_ = 0;
    QString mappedTitle_;
    std::optional<BenchClock::time_point> ownerChanged_;
    std::optional<BenchClock::time_point> unmapped_;
    unsigned long unmappedWindow_ = 0;
    std::optional<QByteArray> selectionText_;
    bool selectionRefused_ = false;
};
