#pragma once

// What the tests of Dravel on an X server of their own (Xvfb) stand on: a program folder with a copy of
// Dravel and a stand-in stunnel, the X server, the tools that drive it, and the processes they leave.
#include "TestFolders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <unistd.h>

inline constexpr int toolBoundMs = 10000;

inline QByteArray procFile(qint64 pid, const QString& name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fields of /proc/PID/stat after the command name: state, parent, group, session, ...
inline QList<QByteArray> statFields(qint64 pid)
{
    const QByteArray stat = procFile(pid, QStringLiteral("stat"));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>{} : stat.mid(close + 2).split(' ');
}

// Gone, or ended and not yet collected by whoever is its parent now.
inline bool hasEnded(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.isEmpty() || fields.first() == "Z";
}

// The running processes started from the file `executable`.
inline QList<qint64> processesOf(const QString& executable)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == executable && !hasEnded(pid))
            pids.append(pid);
    }
    return pids;
}

// Stops, by id, whatever still runs from a test's own copy of Dravel when the test ends, passed or not.
class StopsLeftovers
{
public:
    explicit StopsLeftovers(const QString& executable)
        : executable_(executable)
    {
    }
    StopsLeftovers(const StopsLeftovers&) = delete;
    StopsLeftovers& operator=(const StopsLeftovers&) = delete;
    ~StopsLeftovers() { stop(); }

    void stop() const
    {
        for (const qint64 pid : processesOf(QFileInfo(executable_).canonicalFilePath())) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            const QDeadlineTimer deadline(3000);
            while (!hasEnded(pid) && !deadline.hasExpired())
                QThread::msleep(10);
        }
    }

private:
    QString executable_;
};

// A stand-in stunnel: it records its process id and its arguments and listens on its "-d host:port"
// address for a while, with address reuse as the real one, which is all the launch check asks. Its folder is on its
// command line so that an id is only ever stopped while it is still the stand-in's.
inline constexpr char standInScript[] = R"(#!/bin/sh
dir=$(dirname "$0")
echo $$ >> "$dir/stand-in.pids"
printf '%s\n' "$@" > "$dir/stand-in.arguments"
exec python3 -c '
import socket, sys, time
args = sys.argv[2:]
host, port = args[args.index("-d") + 1].rsplit(":", 1)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, int(port)))
s.listen(8)
time.sleep(20)
' "$dir" "$@"
)";

// A program folder of its own with Dravel and the stand-in stunnel, and a fresh configuration folder.
// Whatever was started from it is stopped by id when it goes.
class DravelFolder
{
public:
    DravelFolder()
        : program_(folders_.programFolder() + QStringLiteral("/Dravel"))
        , copied_(QFile::copy(QStringLiteral(DRAVEL_PROGRAM), program_)
                  && QFile::copy(QStringLiteral(DRAVEL_DESKTOP_LIBRARY),
                                 folders_.programFolder() + QStringLiteral("/libDravelDesktop.so")))
        , leftovers_(program_)
    {
        folders_.writeProgram(QStringLiteral("stunnel"), standInScript);
    }
    DravelFolder(const DravelFolder&) = delete;
    DravelFolder& operator=(const DravelFolder&) = delete;
    ~DravelFolder()
    {
        const QString folder = folders_.programFolder();
        for (const QByteArray& line : readPids(folder)) {
            const qint64 pid = line.toLongLong();
            if (pid <= 0 || !procFile(pid, QStringLiteral("cmdline")).contains(QFile::encodeName(folder)))
                continue;
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            const QDeadlineTimer deadline(3000);
            while (!hasEnded(pid) && !deadline.hasExpired())
                QThread::msleep(10);
        }
    }

    bool copied() const { return copied_; }
    QString program() const { return program_; }
    // The port the window chose, as the stand-in was told to listen on; 0 before any start.
    int listenPort() const
    {
        QFile file(folders_.programFolder() + QStringLiteral("/stand-in.arguments"));
        const QList<QByteArray> arguments
            = file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>{};
        const qsizetype d = arguments.indexOf("-d");
        return d >= 0 && d + 1 < arguments.size() ? arguments[d + 1].split(':').last().toInt() : 0;
    }
    // The local address Dravel hands out for `path`.
    QByteArray localAddress(const QByteArray& path = "/") const
    {
        return "http://127.0.0.1:" + QByteArray::number(listenPort()) + path;
    }
    // What /proc/PID/exe names for processes of this copy.
    QString executable() const { return QFileInfo(program_).canonicalFilePath(); }
    // Stops what runs of this copy and forgets the last start of the stand-in, for another try.
    void startOver() const
    {
        leftovers_.stop();
        QFile::remove(folders_.programFolder() + QStringLiteral("/stand-in.arguments"));
    }

private:
    static QList<QByteArray> readPids(const QString& folder)
    {
        QFile file(folder + QStringLiteral("/stand-in.pids"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>{};
    }

    TestFolders folders_;
    QString program_;
    bool copied_;
    StopsLeftovers leftovers_;
};

struct ToolRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

inline ToolRun runTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ToolRun run;
    run.finished = process.waitForFinished(toolBoundMs) && process.exitStatus() == QProcess::NormalExit;
    if (!run.finished)
        process.kill();
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    return run;
}

// An X server of the test's own on a display it finds free itself; no window or clipboard manager.
class XvfbServer
{
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }

    bool start()
    {
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(QStringLiteral("Xvfb"),
                       QStringList{"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        while (!process_.canReadLine() && process_.waitForReadyRead(toolBoundMs)) { }
        bool isNumber = false;
        const QByteArray number = process_.readLine().trimmed();
        number.toInt(&isNumber);
        display_ = QStringLiteral(":") + QString::fromLatin1(number);
        return isNumber;
    }

    QString display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};
