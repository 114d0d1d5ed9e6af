#pragma once

#include "RecordingMessageBoxes.h"
#include "RecordingProcessStarter.h"
#include "StandInReachability.h"
#include "TestFolders.h"
#include "platform/Clipboard.h"
#include "platform/SettingsStore.h"
#include "platform/TunnelServices.h"
#include "plugin/Module1.h"
#include "plugin/PluginHost.h"
#include "window/ProgramHost.h"
#include "window/frmStunnelShell.h"

#include <QDir>

#include <memory>

// Which check of the target the window gets: the stand-in answers reachable unless told otherwise.
enum class TargetCheck { StandIn, Real };

// Which deliverable's side the window gets: the program's clipboard, or the plug-in's host link.
enum class Deliverable { Program, Plugin };

// One tunnel window over a temporary program folder and configuration folder, with message boxes
// and detached starts recorded instead of shown, the real settings store, clipboard and tunnel starter,
// and the target check of `check`.
struct ShellFixture
{
    // `programSubfolder`, when given, is made inside the temporary folder and serves as the program folder.
    explicit ShellFixture(Deliverable deliverable = Deliverable::Program, const QString& programSubfolder = {},
                          TargetCheck check = TargetCheck::StandIn)
        : programFolder(inside(folders.programFolder(), programSubfolder))
        , settings(platform::makeUserSettingsStore())
        , clipboard(platform::makeToolkitClipboard())
        , tunnels(platform::makeTunnelStarter())
        , realReachability(check == TargetCheck::Real ? platform::makeReachability() : nullptr)
        , record(platform::makeTunnelRecord())
        , programHost(*clipboard)
        , pluginHost(link, *clipboard, messages)
        , window(std::make_unique<frmStunnelShell>(ShellServices{
              *settings, messages, processes, *tunnels,
              realReachability ? *realReachability : static_cast<tunnel::Reachability&>(reachability), *record,
              *clipboard, deliverable == Deliverable::Plugin ? static_cast<ShellHost&>(pluginHost) : programHost,
              programFolder,
              deliverable == Deliverable::Plugin ? tunnel::StartedBy::Ostrand : tunnel::StartedBy::Dravel}))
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
    std::unique_ptr<tunnel::TunnelStarter> tunnels;
    StandInReachability reachability;
    std::unique_ptr<tunnel::Reachability> realReachability;
    std::unique_ptr<tunnel::TunnelRecord> record;
    RecordingMessageBoxes messages;
    RecordingProcessStarter processes;
    HostLink link;
    ProgramHost programHost;
    PluginHost pluginHost;
    std::unique_ptr<frmStunnelShell> window;
};
