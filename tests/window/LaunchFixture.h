#pragma once

#include "RecordingMessageBoxes.h"
#include "RecordingProcessStarter.h"
#include "StandInStunnel.h"
#include "TestFolders.h"
#include "platform/Clipboard.h"
#include "platform/SettingsStore.h"
#include "platform/TunnelStarter.h"
#include "plugin/Module1.h"
#include "window/frmStunnelShell.h"

#include <QDir>

#include <memory>

// One tunnel window whose program folder has spaces and a quote in its path and holds the
// stand-in; real tunnel starter, recorded message boxes, isolated settings.
struct LaunchFixture
{
    LaunchFixture()
        : programFolder(makeFolder(folders.programFolder() + QStringLiteral("/Program Files 'x'")))
        , standIn(programFolder)
        , settings(platform::makeUserSettingsStore())
        , clipboard(platform::makeToolkitClipboard())
        , tunnels(platform::makeTunnelStarter())
        , window(std::make_unique<frmStunnelShell>(
              ShellServices {*settings, messages, processes, *clipboard, *tunnels, programFolder, Deliverable::Program},
              link))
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

    static QString makeFolder(const QString& path)
    {
        QDir().mkpath(path);
        return path;
    }

    TestFolders folders;
    QString programFolder;
    StandInStunnel standIn;
    std::unique_ptr<platform::SettingsStore> settings;
    std::unique_ptr<platform::Clipboard> clipboard;
    std::unique_ptr<platform::TunnelStarter> tunnels;
    RecordingMessageBoxes messages;
    RecordingProcessStarter processes;
    HostLink link;
    std::unique_ptr<frmStunnelShell> window;
};
