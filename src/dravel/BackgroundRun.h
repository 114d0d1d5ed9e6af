#pragma once

// Staying in the background after the window has gone, while the shell that started the program
// gets its prompt back at once (also as `out=$(Dravel)`).
//
// The process the shell waits for becomes a small waiter and the program runs on in a child: the
// split happens before the toolkit starts any thread, because a process forked later would keep only
// one of its threads.

// True when the toolkit may choose Wayland: `-platform` on the command line, else QT_QPA_PLATFORM,
// else any sign of a Wayland session.
bool sessionMayBeWayland(int argc, char* argv[]);

// Splits into the waiter and the program; only the program returns. The waiter ends with the
// program's exit status, or with the code given to continueInBackground().
void startWaiter();

// Lets the waiter end with `exitCode` and leaves the terminal's session and standard streams; false
// when there is no waiter.
bool continueInBackground(int exitCode);
