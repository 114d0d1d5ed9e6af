#pragma once

#include "ScopedEnvironment.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A fresh program folder and fresh per-user configuration, data, state and runtime folders
// (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR) for one test.
class TestFolders
{
public:
    TestFolders() = default;
    TestFolders(const TestFolders&) = delete;
    TestFolders& operator=(const TestFolders&) = delete;

    QString programFolder() const { return program_.path(); }
    QString configFolder() const { return config_.path(); }
    QString dataFolder() const { return data_.path(); }
    QString stateFolder() const { return state_.path(); }
    QString runtimeFolder() const { return runtime_.path(); }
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
    QTemporaryDir state_;
    QTemporaryDir runtime_; // made for the user alone, as a session's runtime folder is
    ScopedEnvironment configHome_{"XDG_CONFIG_HOME", QFile::encodeName(config_.path())};
    ScopedEnvironment dataHome_{"XDG_DATA_HOME", QFile::encodeName(data_.path())};
    ScopedEnvironment stateHome_{"XDG_STATE_HOME", QFile::encodeName(state_.path())};
    ScopedEnvironment runtimeHome_{"XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path())};
};
