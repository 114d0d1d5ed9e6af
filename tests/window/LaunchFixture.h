#pragma once

#include "ShellFixture.h"
#include "StandInStunnel.h"

#include <QDir>

#include <unistd.h>

// A tunnel window whose program folder has spaces and a quote in its path and holds the stand-in.
struct LaunchFixture : ShellFixture
{
    LaunchFixture()
        : ShellFixture(Deliverable::Program, QStringLiteral("Program Files 'x'"))
        , standIn(programFolder)
    {
    }

    ~LaunchFixture() { window->close(); }

    QString file(const QString& name) const { return standIn.file(name); }
    QString commandFile() const { return file(QStringLiteral("stunnel.sh")); }
    void setMode(const QByteArray& mode) const { standIn.setMode(mode); }
    QStringList recorded() const { return standIn.recorded(); }
    int starts() const { return standIn.starts(); }
    void stopStandIns() const { standIn.stopAll(); }
    static QByteArray read(const QString& path) { return StandInStunnel::read(path); }

    // The port the window chose at load: the tests never assume which one that is.
    int32_t port() const { return window->listenPort; }

    StandInStunnel standIn;
};

// The arguments of a launch without a client certificate.
inline QStringList plainArguments(int32_t listenPort, const QString& target)
{
    return {QStringLiteral("-c"), QStringLiteral("-d"), QStringLiteral("127.0.0.1:%1").arg(listenPort),
            QStringLiteral("-r"), target};
}

// `text` with "<port>" standing for the port.
inline QString withPort(QString text, int32_t port)
{
    return text.replace(QLatin1String("<port>"), QString::number(port));
}

// The ids of our children left defunct: ended, but never collected.
inline QList<int64_t> defunctChildren()
{
    QList<int64_t> defunct;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = StandInStunnel::read(QStringLiteral("/proc/%1/stat").arg(entry));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[0] == "Z" && fields[1] == self)
            defunct.append(entry.toLongLong());
    }
    return defunct;
}
