#pragma once

#include <QString>

namespace platform {
class Clipboard;
class MessageBoxes;
class ProcessStarter;
class Reachability;
class SettingsStore;
class TunnelRecord;
class TunnelStarter;
} // namespace platform

// Which program the window serves: the plug-in tells the user how to paste into an older host.
enum class Deliverable { Program, Plugin };

// The services the window works with; the programs pass the real ones, tests their own.
struct ShellServices
{
    platform::SettingsStore& settings;
    platform::MessageBoxes& messages;
    platform::ProcessStarter& processes;
    platform::Clipboard& clipboard;
    platform::TunnelStarter& tunnels;
    platform::Reachability& reachability;
    platform::TunnelRecord& record; // where started tunnels are entered
    QString programFolder;
    Deliverable deliverable = Deliverable::Program;
};
