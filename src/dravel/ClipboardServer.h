#pragma once

#include <QString>
#include <QtGlobal>

// The windowless copy of the program that serves clipboard text on X11 after the program has ended.
// Its mode comes through the environment, its text (UTF-8) on its standard input: a command line is
// visible to every user, and neither holds text of any length.
inline constexpr char clipboardServerVariable[] = "DRAVEL_CLIPBOARD_SERVER";

// True when this process was started as the serving copy.
inline bool isClipboardServer()
{
    return qEnvironmentVariableIsSet(clipboardServerVariable);
}

// The serving copy's whole run: owns the text handed over until another program takes the clipboard.
int runClipboardServer(int argc, char* argv[]);

// Starts a detached serving copy of this program for `text`; false when it could not be started.
bool startClipboardServer(const QString& text);
