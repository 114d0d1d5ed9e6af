#include "StandInStunnel.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Arguments are recorded NUL-terminated so that any argument survives intact.
const char script[] = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\0' "$0" "$@" > "$dir/stand-in.args"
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

pid_t parentOf(pid_t pid)
{
    const QByteArray stat = StandInStunnel::read(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toInt() : -1;
}

} // namespace

StandInStunnel::StandInStunnel(const QString& programFolder)
    : folder_(programFolder)
{
    QFile program(path());
    if (program.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        program.write(script);
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

StandInStunnel::~StandInStunnel()
{
    stopAll();
}

void StandInStunnel::setMode(const QByteArray& mode) const
{
    QFile flag(file(QStringLiteral("stand-in.mode")));
    if (flag.open(QIODevice::WriteOnly | QIODevice::Truncate))
        flag.write(mode);
}

QStringList StandInStunnel::recorded() const
{
    QByteArray data = read(file(QStringLiteral("stand-in.args")));
    if (data.isEmpty())
        return {};
    data.chop(1); // the terminator of the last entry
    QStringList entries;
    for (const QByteArray& entry : data.split('\0'))
        entries.append(QString::fromUtf8(entry));
    return entries;
}

int StandInStunnel::starts() const
{
    return static_cast<int>(read(file(QStringLiteral("stand-in.pids"))).count('\n'));
}

void StandInStunnel::stopAll() const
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

QByteArray StandInStunnel::read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
