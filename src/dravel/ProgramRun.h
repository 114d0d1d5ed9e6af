#pragma once

#include <QString>
#include <QStringList>

#include <csignal>

// Running a program beside a tunnel: the signals that end Dravel are taken in hand first, so that
// the tunnel is always stopped, and passed on to the program once it runs.
class EndingSignals
{
public:
    // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every thread it starts later;
    // to be made before any thread is started. They stay blocked: the program then ends by returning.
    EndingSignals();
    ~EndingSignals();
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

    // The first of them that arrived; 0 while none has.
    int arrived();

    struct End
    {
        int status = 0; // the program's exit status, 128+N when signal N ended it
        QString error; // set when it could not be started (status 126 or 127, as a shell gives)
    };

    // Runs `command` (no shell, found through PATH) with `address` in DRAVEL_URL and in place of each
    // argument that is exactly "{}", with this program's standard streams and its signal mask from
    // before; waits for it to end, passing on each of the signals above that was sent to this process
    // alone (one from the terminal reaches the program by itself).
    End run(const QStringList& command, const QString& address);

private:
    void take(int signal);

    sigset_t signals_;
    sigset_t before_;
    int descriptor_ = -1;
    int arrived_ = 0;
};
