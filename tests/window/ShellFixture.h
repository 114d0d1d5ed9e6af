#pragma once

#include "RecordingMessageBoxes.h"
#include "RecordingProcessStarter.h"
#include "StandInReachability.h"
#include "TestFolders.h"
#include "platform/Clipboard.h"
#include "platform/Reachability.h"
#include "platform/SettingsStore.h"
#include "platform/TunnelRecord.h"
#include "platform/TunnelStarter.h"
#include "plugin/Module1.h"
#include "window/frmStunnelShell.h"

#include <QDir>

#include <memory>

// Which check of the target the window gets: the stand-in answers reachable unless told otherwise.
enum class TargetCheck { StandIn, Real };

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
        , window(std::make_unique<frmStunnelShell>(
              ShellServices{*settings, messages, processes, *clipboard, *tunnels,
                            realReachability ? *realReachability : static_cast<platform::Reachability&>(reachability),
                            *record, programFolder, deliverable},
              link))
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
    StandInReachability reachability;
    std::unique_ptr<platform::Reachability> realReachability;
    std::unique_ptr<platform::TunnelRecord> record;
    RecordingMessageBoxes messages;
    RecordingProcessStarter processes;
    HostLink link;
    std::unique_ptr<frmStunnelShell> window;
};
