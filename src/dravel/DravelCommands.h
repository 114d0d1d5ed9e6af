#pragma once

#include "CommandLine.h"

#include <optional>

// Dravel's commands, besides help and version.
QList<Command> dravelCommands();

// Runs Dravel's command line on the program's own arguments and standard streams; nothing when the
// window is wanted.
std::optional<int> runDravelCommandLine(int argc, char* argv[]);
