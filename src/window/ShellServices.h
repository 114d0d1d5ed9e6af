#pragma once

#include "tunnel/TunnelRecord.h"

#include <QString>

class ShellHost;

namespace platform {
class Clipboard;
class MessageBoxes;
class ProcessStarter;
class SettingsStore;
} // namespace platform

namespace tunnel {
class Reachability;
class TunnelStarter;
} // namespace tunnel

// The services the window works with; the programs pass the real ones, tests their own.
struct ShellServices
{
    platform::SettingsStore& settings;
    platform::MessageBoxes& messages;
    platform::ProcessStarter& processes;
    tunnel::TunnelStarter& tunnels;
    tunnel::Reachability& reachability;
    tunnel::TunnelRecord& record; // where started tunnels are entered
    platform::Clipboard& clipboard; // for the addresses of the running tunnels
    ShellHost& host;
    QString programFolder;
    tunnel::StartedBy startedBy = tunnel::StartedBy::Dravel;
};
