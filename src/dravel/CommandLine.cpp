/*
 * Builds one option parser from a list of commands and decides from the arguments whether to print
 * help or the version, do a command's work, or leave the start to a window. The constructor
 * registers the options, so run() can refuse unknown ones. run() then splits the positional words
 * into addresses and a program, has selectedCommand() pick the command, and calls its work. A
 * status from run() means the process is done; nothing means a window is wanted, and
 * windowCommand_, reset at the start of run(), tells which one.
 */
#include "CommandLine.h"

#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

// The toolkit reads these itself once it starts; they are only let through here.
const char* const toolkitOptionsWithValue[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "style",         "stylesheet",
};
// These take no value. In the table above they would swallow the next word, such as the address
// for the window.
const char* const toolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

QCommandLineOption hidden(QCommandLineOption option)
{
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

// Takes the last name, so an option must list its long name last: {"h", "help"} gives "--help".
QString dashed(const QCommandLineOption& option)
{
    return QStringLiteral("--") + option.names().constLast();
}

} // namespace

CommandLine::CommandLine(const QString& name, const QString& version, const QString& description,
                         QList<Command> commands)
    : name_(name)
    , version_(version)
    , helpOption_({QStringLiteral("h"), QStringLiteral("help")}, tr("Show this help and exit."))
    , versionOption_({QStringLiteral("v"), QStringLiteral("version")}, tr("Show the version and exit."))
    , commands_(std::move(commands))
{
    // One dash or two, as the toolkit's own options are written.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.setApplicationDescription(description);
    parser_.addOption(helpOption_);
    parser_.addOption(versionOption_);
    // A refinement may serve several commands; it is one option all the same.
    QStringList refinements;
    for (const Command& command : std::as_const(commands_)) {
        parser_.addOption(command.option);
        for (const QCommandLineOption& refinement : command.refinements) {
            // Compares first names only, while selectedCommand() compares the whole list of names,
            // so commands that share a refinement must give it the same names in the same order.
            if (refinements.contains(refinement.names().first()))
                continue;
            refinements.append(refinement.names().first());
            parser_.addOption(refinement);
        }
    }
    // The value name makes the parser take the next word as the option's value; without it,
    // "fusion" in "-style fusion" would count as an address.
    for (const char* option : toolkitOptionsWithValue)
        parser_.addOption(hidden(QCommandLineOption(QString::fromLatin1(option), QString(), QStringLiteral("value"))));
    for (const char* flag : toolkitFlags)
        parser_.addOption(hidden(QCommandLineOption(QString::fromLatin1(flag))));
}

std::optional<int> CommandLine::run(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    windowCommand_.clear();
    if (!parser_.parse(arguments))
        return usageError(parser_.errorText(), err);
    // The parser takes everything after "--" as positional, and so any stray word before it: only the
    // words after the first "--" that ends the options make a program to run.
    const QStringList positional = parser_.positionalArguments();
    QStringList program;
    // Tries the longest tail first, so the earliest fitting "--" wins and a later one stays with
    // the program. For "Dravel --x -- sh -- y" the positional words are "sh -- y": taken is 3,
    // dashes is 6 - 3 - 1 = 2, and all three words become the program.
    for (qsizetype taken = positional.size(); taken > 0; --taken) {
        const qsizetype dashes = arguments.size() - taken - 1;
        if (dashes > 0 && arguments.at(dashes) == QLatin1String("--")
            && arguments.mid(dashes + 1) == positional.mid(positional.size() - taken)) {
            program = positional.mid(positional.size() - taken);
            break;
        }
    }
    // Before it, one address may follow for the window; a command takes none.
    const QStringList addresses = positional.mid(0, positional.size() - program.size());
    // Checked before help and version, so "Dravel a b --help" is still a usage error.
    if (addresses.size() > 1)
        return usageError(tr("Unexpected argument '%1'.").arg(addresses.at(1)), err);
    // A closing "--" leaves no positional word behind it, so the loop above cannot notice it.
    if (program.isEmpty() && arguments.size() > 1 && arguments.constLast() == QLatin1String("--"))
        return usageError(tr("-- needs a COMMAND after it."), err);
    if (parser_.isSet(helpOption_)) {
        out << helpText();
        out.flush();
        return exitstatus::success;
    }
    if (parser_.isSet(versionOption_)) {
        out << versionText() << '\n';
        out.flush();
        return exitstatus::success;
    }
    QString problem;
    const Command* command = selectedCommand(&problem);
    // A null command also stands for "none selected"; only the text in `problem` tells an error
    // apart.
    if (!problem.isEmpty())
        return usageError(problem, err);
    if (command && !addresses.isEmpty())
        return usageError(tr("Unexpected argument '%1'.").arg(addresses.constFirst()), err);
    if (!program.isEmpty() && (!command || !command->runsAProgram)) {
        QStringList owners;
        for (const Command& owner : commands_)
            if (owner.runsAProgram)
                owners.append(dashed(owner.option));
        return usageError(tr("-- COMMAND needs %1.").arg(owners.join(tr(" or "))), err);
    }
    if (!command)
        return std::nullopt;
    // Without work there is no status to give: the name is kept for windowCommand() and the caller
    // goes on to the window.
    if (!command->run) {
        windowCommand_ = command->option.names().constLast();
        return std::nullopt;
    }
    // The context refers to the parser and both streams, so a command must not keep it after
    // returning.
    const int status = command->run(CommandContext{parser_, out, err, program});
    out.flush();
    err.flush();
    return status;
}

// The result points into commands_, which must not change while it is in use. Null with `problem`
// left empty means no command was asked for.
const Command* CommandLine::selectedCommand(QString* problem) const
{
    const Command* selected = nullptr;
    for (const Command& command : commands_) {
        if (!parser_.isSet(command.option))
            continue;
        if (selected) {
            *problem = tr("%1 and %2 cannot be used together.").arg(dashed(selected->option), dashed(command.option));
            return nullptr;
        }
        selected = &command;
    }
    for (const Command& command : commands_) {
        for (const QCommandLineOption& refinement : command.refinements) {
            if (!parser_.isSet(refinement))
                continue;
            // Matched by names, because each command holds its own copy of a shared refinement.
            const auto refines = [&refinement](const Command& owner) {
                return std::any_of(owner.refinements.cbegin(), owner.refinements.cend(),
                                   [&](const QCommandLineOption& own) { return own.names() == refinement.names(); });
            };
            if (!selected || !refines(*selected)) {
                QStringList owners;
                for (const Command& owner : commands_)
                    if (refines(owner))
                        owners.append(dashed(owner.option));
                *problem = tr("%1 needs %2.").arg(dashed(refinement), owners.join(tr(" or ")));
                return nullptr;
            }
        }
    }
    return selected;
}

int CommandLine::usageError(const QString& problem, QTextStream& err) const
{
    err << name_ << ": " << problem << "\n\n" << helpText();
    err.flush();
    return exitstatus::usage;
}

QString CommandLine::helpText() const
{
    // Before an application object exists the parser cannot name the program; the name reads the
    // same however the program was started.
    QString text = parser_.helpText();
    // Only the parser's first line is replaced; the rest is taken from the line break itself, so
    // the break stays.
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    const QString usage = tr("Usage: %1 [options]").arg(name_);
    return firstLineEnd < 0 ? usage + QLatin1Char('\n') : usage + text.mid(firstLineEnd);
}

QString CommandLine::versionText() const
{
    return name_ + QLatin1Char(' ') + version_;
}
