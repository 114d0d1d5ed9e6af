/*
 * Defines the table of command-line commands and turns the outcome of running it into a
 * DravelStart. A table entry joins an option with the options that go with it and a handler; the
 * handlers create the platform services they need, read their options from the CommandContext and
 * return the exit status of the function they call. runDravelCommandLine gives the table to
 * CommandLine, which picks the handler, and chooses a window when no status came back.
 */
#include "DravelCommands.h"

#include "DravelInfo.h"
#include "TunnelCommand.h"
#include "TunnelCommands.h"
#include "platform/ProgramFolder.h"
#include "platform/TunnelServices.h"

#include <QFileInfo>
#include <QTextStream>

namespace {

QCommandLineOption option(const QString& name, const QString& description, const QString& valueName = {})
{
    return QCommandLineOption(name, description, valueName);
}

int openTunnelCommand(const CommandContext& context)
{
    const QCommandLineParser& options = context.options;
    // The values follow the field order of TunnelCommandRequest, so a field added or moved there
    // has to be matched here. The certificate starts out absent and is filled in below.
    TunnelCommandRequest request{options.value(QStringLiteral("tunnel")),
                                 std::nullopt,
                                 options.isSet(QStringLiteral("save-command")),
                                 options.isSet(QStringLiteral("verify")),
                                 options.isSet(QStringLiteral("json")),
                                 options.isSet(QStringLiteral("reuse")),
                                 context.command};
    // Absolute, so that the record and the command file name the same file from any folder.
    if (options.isSet(QStringLiteral("cert"))) {
        // An empty FILE stays an empty text that is present, which the launch can tell from no
        // --cert at all. Any other is resolved against the current folder: client.pem given in
        // /srv/keys becomes /srv/keys/client.pem.
        const QString certificate = options.value(QStringLiteral("cert"));
        request.certificate = certificate.isEmpty() ? certificate : QFileInfo(certificate).absoluteFilePath();
    }
    const auto reachability = platform::makeReachability();
    const auto tunnels = platform::makeTunnelStarter();
    const auto record = platform::makeTunnelRecord();
    const auto probe = platform::makeProbeSocket();
    // The braces build a TunnelCommandServices that holds references to the four objects above, so
    // these have to live until openTunnel returns, as locals of this function do.
    return openTunnel(request, {*reachability, *tunnels, *record, *probe, platform::programFolder()}, context.out,
                      context.err);
}

int list(const CommandContext& context)
{
    const auto record = platform::makeTunnelRecord();
    return context.options.isSet(QStringLiteral("json")) ? listTunnelsAsJson(*record, context.out, context.err)
                                                         : listTunnels(*record, context.out, context.err);
}

int stop(const CommandContext& context)
{
    const auto record = platform::makeTunnelRecord();
    // values() gives one text for each --stop on the command line: --stop 1034 --stop 1033,1035
    // arrives as two texts, and stopTunnels splits the second at its comma.
    return stopTunnels(*record, context.options.values(QStringLiteral("stop")), context.out, context.err);
}

int stopAll(const CommandContext& context)
{
    const auto record = platform::makeTunnelRecord();
    return stopAllTunnels(*record, context.out, context.err);
}

} // namespace

QList<Command> dravelCommands()
{
    // One option is shared by the entries of --tunnel and --list, which is why its description
    // speaks of both.
    const QCommandLineOption json = option(
        QStringLiteral("json"),
        CommandLine::tr("With --list: print the list as JSON. With --tunnel: print one JSON object with the local "
                        "address, the port, the target and the server's certificate."));
    // --tunnels has a null handler because it runs nothing here: its name comes back from
    // windowCommand() and selects the window in runDravelCommandLine. The text there has to stay
    // the same as the option's name.
    return {
        {option(QStringLiteral("tunnel"),
                CommandLine::tr("Start a tunnel to the HTTPS address ADDRESS without the window and print the local "
                                "address once it listens. With -- COMMAND [ARGS...] at the end, run COMMAND instead "
                                "with the address in DRAVEL_URL and in place of each argument {}, stop the tunnel "
                                "when it ends and exit with its status."),
                QStringLiteral("ADDRESS")),
         {option(QStringLiteral("cert"), CommandLine::tr("With --tunnel: present the client certificate FILE (.pem)."),
                 QStringLiteral("FILE")),
          option(QStringLiteral("save-command"),
                 CommandLine::tr("With --tunnel: also write the command line to stunnel.sh, as Save cmdLine does.")),
          option(QStringLiteral("verify"),
                 CommandLine::tr("With --tunnel: refuse a server whose certificate does not verify for the host name "
                                 "against the system's trust store, and start a tunnel that accepts only that "
                                 "certificate.")),
          option(QStringLiteral("reuse"),
                 CommandLine::tr("With --tunnel: hand out the running tunnel to the same host and port, with the "
                                 "same --cert and the same --verify, when the list holds one, instead of starting "
                                 "another; such a tunnel is not stopped after -- COMMAND.")),
          json},
         openTunnelCommand,
         true},
        {option(QStringLiteral("list"), CommandLine::tr("List the running tunnels that Dravel and Ostrand started.")),
         {json},
         list},
        {option(QStringLiteral("stop"),
                CommandLine::tr("Stop the started tunnel that listens on PORT. Give it again, or several ports "
                                "separated by commas (--stop 1034,1033), to stop several."),
                QStringLiteral("PORT")),
         {},
         stop},
        {option(QStringLiteral("stop-all"), CommandLine::tr("Stop every started tunnel that still runs.")),
         {},
         stopAll},
        {option(QStringLiteral("tunnels"),
                CommandLine::tr("Open only the window of the running tunnels, to copy their addresses or stop them.")),
         {},
         nullptr},
    };
}

DravelStart runDravelCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    CommandLine commandLine(QStringLiteral("Dravel"), QString::fromLatin1(dravelVersion),
                            CommandLine::tr("Turns an HTTPS address into a plain HTTP address on this machine by "
                                            "starting stunnel in client mode on a free local port.\n"
                                            "Without options it opens its window. The toolkit's own options, such as "
                                            "-platform NAME, are passed on to it."),
                            dravelCommands());
    // Fills only the status; the window keeps its default, Main, unless the next lines change it.
    DravelStart start{commandLine.run(arguments, out, err)};
    if (!start.status && commandLine.windowCommand() == QLatin1String("tunnels"))
        start.window = DesktopWindow::RunningTunnels;
    return start;
}

DravelStart runDravelCommandLine(int argc, char* argv[])
{
    QStringList arguments;
    // Starts at 0, since the other overload expects the program's name as the first argument. The
    // bytes are decoded by the locale's encoding.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Both streams are local, so what they still buffer is written when they are destroyed, before
    // the caller gets the result and can end the program with its status.
    QTextStream out(stdout);
    QTextStream err(stderr);
    return runDravelCommandLine(arguments, out, err);
}
