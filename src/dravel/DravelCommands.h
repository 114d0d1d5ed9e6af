#pragma once

#include "CommandLine.h"
#include "DesktopLoader.h"

#include <optional>

// Dravel's commands, besides help and version.
QList<Command> dravelCommands();

// What the command line made of the arguments: the exit status of a command that ran, or the window
// to show.
struct DravelStart
{
    std::optional<int> status;
    DesktopWindow window = DesktopWindow::Main;
};

// Runs Dravel's command line on `arguments` (the program's name first).
DravelStart runDravelCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err);
// The same on the program's own arguments and standard streams.
DravelStart runDravelCommandLine(int argc, char* argv[]);
