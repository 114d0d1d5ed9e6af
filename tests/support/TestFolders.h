#pragma once

#include <QString>
#include <QTemporaryDir>

// A fresh program folder and fresh per-user configuration and data folders (XDG_CONFIG_HOME,
// XDG_DATA_HOME) for one test.
class TestFolders
{
public:
    TestFolders();
    ~TestFolders();
    TestFolders(const TestFolders&) = delete;
    TestFolders& operator=(const TestFolders&) = delete;

    QString programFolder() const { return program_.path(); }
    QString configFolder() const { return config_.path(); }
    QString dataFolder() const { return data_.path(); }
    QString settingsFile() const { return config_.path() + QStringLiteral("/stunnel_plugin.ini"); }
    QString stunnelPath() const { return program_.path() + QStringLiteral("/stunnel"); }

    // Writes an executable file named `name` with `content` into the program folder; returns its path.
    QString writeProgram(const QString& name, const QByteArray& content) const;
    // A stand-in stunnel that only exits 0.
    QString writeStandInStunnel() const;

private:
    QTemporaryDir program_;
    QTemporaryDir config_;
    QTemporaryDir data_;
    QByteArray previousConfigHome_;
    bool hadConfigHome_;
    QByteArray previousDataHome_;
    bool hadDataHome_;
};
