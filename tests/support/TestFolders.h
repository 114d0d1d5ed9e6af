#pragma once

#include <QString>
#include <QTemporaryDir>

// A fresh program folder and a fresh per-user configuration folder (XDG_CONFIG_HOME) for one test.
class TestFolders
{
public:
    TestFolders();
    ~TestFolders();
    TestFolders(const TestFolders&) = delete;
    TestFolders& operator=(const TestFolders&) = delete;

    QString programFolder() const { return program_.path(); }
    QString configFolder() const { return config_.path(); }
    QString settingsFile() const { return config_.path() + QStringLiteral("/stunnel_plugin.ini"); }
    QString stunnelPath() const { return program_.path() + QStringLiteral("/stunnel"); }

    // Writes an executable file named `name` with `content` into the program folder; returns its path.
    QString writeProgram(const QString& name, const QByteArray& content) const;
    // A stand-in stunnel that only exits 0.
    QString writeStandInStunnel() const;

private:
    QTemporaryDir program_;
    QTemporaryDir config_;
    QByteArray previousConfigHome_;
    bool hadConfigHome_;
};
