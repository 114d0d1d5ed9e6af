#pragma once

#include "RecordingMessageBoxes.h"
#include "RecordingProcessStarter.h"
#include "TestFolders.h"
#include "platform/Clipboard.h"
#include "platform/SettingsStore.h"
#include "platform/TunnelStarter.h"
#include "plugin/Module1.h"
#include "window/frmStunnelShell.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

// A stand-in stunnel: records how it was started (program, then one argument per line) and its
// process id, then does what the file "stand-in.mode" beside it says. By default it listens on the
// "-d" address until stopped, with address reuse as the real tunnel has it.
inline const char standInScript[] = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$0" "$@" > "$dir/stand-in.args"
echo $$ >> "$dir/stand-in.pids"
case $(cat "$dir/stand-in.mode" 2>/dev/null) in
fail)
    echo "stand-in reading its configuration" >&2
    echo "[!] No trusted certificates found" >&2
    echo "[!] Binding service [stand-in] failed" >&2
    exit 3 ;;
quiet) exit 0 ;;
describe)
    ls -l /proc/$$/fd | cat > "$dir/stand-in.fds"
    ps -o sid= -p $$ > "$dir/stand-in.sid"
    exit 0 ;;
idle) exec sleep 30 ;;
esac
exec python3 -c '
import socket, sys, time
args = sys.argv[1:]
host, port = args[args.index("-d") + 1].rsplit(":", 1)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, int(port)))
s.listen(8)
time.sleep(60)
' "$@"
)";

// One tunnel window whose program folder has spaces and a quote in its path and holds the
// stand-in; real tunnel starter, recorded message boxes, isolated settings.
struct LaunchFixture
{
    LaunchFixture()
        : programFolder(folders.programFolder() + QStringLiteral("/Program Files 'x'"))
        , settings(platform::makeUserSettingsStore())
        , clipboard(platform::makeToolkitClipboard())
        , tunnels(platform::makeTunnelStarter())
        , window(std::make_unique<frmStunnelShell>(
              ShellServices{*settings, messages, processes, *clipboard, *tunnels, programFolder, Deliverable::Program},
              link))
    {
        QDir().mkpath(programFolder);
        QFile script(programFolder + QStringLiteral("/stunnel"));
        if (script.open(QIODevice::WriteOnly)) {
            script.write(standInScript);
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }

    ~LaunchFixture()
    {
        window->close();
        stopStandIns();
    }

    QString file(const QString& name) const { return programFolder + QLatin1Char('/') + name; }
    QString commandFile() const { return file(QStringLiteral("stunnel.sh")); }

    void setMode(const QByteArray& mode) const
    {
        QFile flag(file(QStringLiteral("stand-in.mode")));
        if (flag.open(QIODevice::WriteOnly | QIODevice::Truncate))
            flag.write(mode);
    }

    // The program and arguments of the last start, program first.
    QStringList recorded() const
    {
        QString text = QString::fromUtf8(read(file(QStringLiteral("stand-in.args"))));
        if (text.isEmpty())
            return {};
        text.chop(1);
        return text.split(QLatin1Char('\n'));
    }

    // How many times the stand-in was started.
    int starts() const { return static_cast<int>(read(file(QStringLiteral("stand-in.pids"))).count('\n')); }

    // Stops, by id, every stand-in still running as our child; those that ended were collected already
    // (and their ids may belong to someone else by now).
    void stopStandIns() const
    {
        for (const QByteArray& line : read(file(QStringLiteral("stand-in.pids"))).split('\n')) {
            const pid_t pid = line.toInt();
            if (pid <= 0 || parentOf(pid) != ::getpid())
                continue;
            ::kill(pid, SIGTERM);
            QDeadlineTimer deadline(5000);
            while (::waitpid(pid, nullptr, WNOHANG) == 0) {
                if (deadline.hasExpired()) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                    break;
                }
                QThread::msleep(10);
            }
        }
    }

    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static pid_t parentOf(pid_t pid)
    {
        const QByteArray stat = read(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            return -1;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        return fields.size() > 1 ? fields[1].toInt() : -1;
    }

    TestFolders folders;
    QString programFolder;
    std::unique_ptr<platform::SettingsStore> settings;
    std::unique_ptr<platform::Clipboard> clipboard;
    std::unique_ptr<platform::TunnelStarter> tunnels;
    RecordingMessageBoxes messages;
    RecordingProcessStarter processes;
    HostLink link;
    std::unique_ptr<frmStunnelShell> window;
};
