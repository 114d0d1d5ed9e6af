#pragma once

#include "RecordingMessageBoxes.h"
#include "RecordingProcessStarter.h"
#include "TestFolders.h"
#include "platform/Clipboard.h"
#include "platform/SettingsStore.h"
#include "platform/TunnelStarter.h"
#include "plugin/Module1.h"
#include "window/frmStunnelShell.h"

#include <QDir>

#include <memory>

// One tunnel window over a temporary program folder and configuration folder, with message boxes
// and detached starts recorded instead of shown, and the real settings store, clipboard and tunnel starter.
struct ShellFixture
{
    // `programSubfolder`, when given, is made inside the temporary folder and serves as the program folder.
    explicit ShellFixture(Deliverable deliverable = Deliverable::Program, const QString& programSubfolder = {})
        : programFolder(inside(folders.programFolder(), programSubfolder))
        , settings(platform::makeUserSettingsStore())
        , clipboard(platform::makeToolkitClipboard())
        , tunnels(platform::makeTunnelStarter())
        , window(std::make_unique<frmStunnelShell>(
              ShellServices{*settings, messages, processes, *clipboard, *tunnels, programFolder, deliverable}, link))
    {
    }

    static QString inside(const QString& folder, const QString& subfolder)
    {
        if (subfolder.isEmpty())
            return folder;
        const QString path = folder + QLatin1Char('/') + subfolder;
        QDir().mkpath(path);
        return path;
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
