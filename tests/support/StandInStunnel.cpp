#include "StandInStunnel.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/wait.h>

namespace {

// Arguments are stored NUL-separated so that any argument survives intact.
const char script[] = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\0' "$@" > "$dir/stand-in.args"
echo $$ >> "$dir/stand-in.pids"
if [ -f "$dir/stand-in.fail" ]; then
    echo "[!] stand-in refuses to start" >&2
    exit 1
fi
exec python3 -c '
import socket, sys, time
args = sys.argv[1:]
host, port = args[args.index("-d") + 1].rsplit(":", 1)
s = socket.socket()
s.bind((host, int(port)))
s.listen(8)
time.sleep(60)
' "$@"
)";

QByteArray readFile(const QString& path);

// Gone, or ended and waiting to be collected by its parent.
bool hasEnded(pid_t pid)
{
    ::waitpid(pid, nullptr, WNOHANG); // collects it when it is our own child
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return stat.isEmpty() || (close > 0 && stat.mid(close + 2, 1) == "Z");
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

StandInStunnel::StandInStunnel(const QString& programFolder) : folder_(programFolder)
{
    QFile file(path());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(script);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

StandInStunnel::~StandInStunnel()
{
    stopAll();
}

void StandInStunnel::setBehaviour(Behaviour behaviour)
{
    QFile flag(folder_ + QStringLiteral("/stand-in.fail"));
    if (behaviour == Behaviour::FailWithError) {
        if (flag.open(QIODevice::WriteOnly))
            flag.close();
    } else {
        flag.remove();
    }
}

QString StandInStunnel::path() const
{
    return folder_ + QStringLiteral("/stunnel");
}

QStringList StandInStunnel::lastArguments() const
{
    QByteArray data = readFile(folder_ + QStringLiteral("/stand-in.args"));
    if (data.isEmpty())
        return {};
    data.chop(1); // the terminator of the last argument
    QStringList arguments;
    for (const QByteArray& argument : data.split('\0'))
        arguments.append(QString::fromUtf8(argument));
    return arguments;
}

int StandInStunnel::starts() const
{
    return static_cast<int>(readFile(folder_ + QStringLiteral("/stand-in.pids")).count('\n'));
}

void StandInStunnel::stopAll()
{
    const QList<QByteArray> pids = readFile(folder_ + QStringLiteral("/stand-in.pids")).split('\n');
    for (const QByteArray& line : pids) {
        bool ok = false;
        const pid_t pid = line.trimmed().toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        if (::kill(pid, SIGTERM) != 0)
            continue;
        QDeadlineTimer deadline(3000);
        while (!hasEnded(pid) && !deadline.hasExpired())
            QThread::msleep(10);
    }
    QFile::remove(folder_ + QStringLiteral("/stand-in.pids"));
}
