#pragma once

#include "ShellServices.h"

#include <memory>

namespace platform {
class Clipboard;
}

// The real services of the window, for both deliverables; kept for as long as the window lives.
struct DesktopServices
{
    DesktopServices();
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // The window's view of them, with the deliverable's own host and name in the record.
    ShellServices shellServices(ShellHost& host, tunnel::StartedBy startedBy) const;

    std::unique_ptr<platform::SettingsStore> settings;
    std::unique_ptr<platform::MessageBoxes> messages;
    std::unique_ptr<platform::ProcessStarter> processes;
    std::unique_ptr<platform::Clipboard> clipboard;
    std::unique_ptr<tunnel::TunnelStarter> tunnels;
    std::unique_ptr<tunnel::Reachability> reachability;
    std::unique_ptr<tunnel::TunnelRecord> record;
    QString programFolder;
};
