#pragma once

#include "ShellFixture.h"
#include "StandInStunnel.h"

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

    StandInStunnel standIn;
};
