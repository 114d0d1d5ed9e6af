#pragma once

#include "ExitStatus.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTextStream;

// What a command gets: the parsed options and the two streams it writes to.
struct CommandContext
{
    const QCommandLineParser& options;
    QTextStream& out;
    QTextStream& err;
    QStringList command; // what follows "--": a program and its arguments, for a command that runs one
};

// A task the command line runs in place of the window: the option that selects it, the options that
// only refine it (refused without it), and the work, which returns the program's exit status. A
// command without work asks for a window of its own: it is parsed and checked here, and shown by
// the window's library.
struct Command
{
    QCommandLineOption option;
    QList<QCommandLineOption> refinements;
    std::function<int(const CommandContext&)> run;
    bool runsAProgram = false; // takes "-- PROGRAM [ARGS...]" after its options
};

// A program's command line, read before the toolkit starts, so that nothing here needs a display.
// Help and version are built in; the toolkit's own options (-platform NAME, -style NAME, ...) are
// accepted and left to the toolkit.
class CommandLine
{
    Q_DECLARE_TR_FUNCTIONS(CommandLine)

public:
    CommandLine(const QString& name, const QString& version, const QString& description, QList<Command> commands);

    // Runs what `arguments` (the program's name first) ask for and returns the exit status; nothing
    // when they ask for the window (with at most one address after the options). Usage errors go to `err` with the
    // usage and give status 2.
    std::optional<int> run(const QStringList& arguments, QTextStream& out, QTextStream& err);
    // After run() gave nothing: the name of the command without work that asked for its window, or
    // empty for the main window.
    QString windowCommand() const { return windowCommand_; }

    QString helpText() const;
    QString versionText() const;

private:
    int usageError(const QString& problem, QTextStream& err) const;
    const Command* selectedCommand(QString* problem) const;

    QString name_;
    QString version_;
    QCommandLineParser parser_;
    QCommandLineOption helpOption_;
    QCommandLineOption versionOption_;
    QList<Command> commands_;
    QString windowCommand_;
};
