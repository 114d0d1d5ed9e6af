#include "PluginWindow.h"

#include "Module1.h"
#include "platform/Clipboard.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessStarter.h"
#include "platform/ProgramFolder.h"
#include "platform/Reachability.h"
#include "platform/SettingsStore.h"
#include "platform/TunnelRecord.h"
#include "platform/TunnelStarter.h"
#include "window/frmStunnelShell.h"

#include <memory>

namespace ostrand {

namespace {

// The real services, kept as long as the window that uses them.
struct PluginServices
{
    std::unique_ptr<platform::SettingsStore> settings = platform::makeUserSettingsStore();
    std::unique_ptr<platform::MessageBoxes> messages = platform::makeToolkitMessageBoxes();
    std::unique_ptr<platform::ProcessStarter> processes = platform::makeProcessStarter();
    std::unique_ptr<platform::Clipboard> clipboard = platform::makeToolkitClipboard();
    std::unique_ptr<platform::TunnelStarter> tunnels = platform::makeTunnelStarter();
    std::unique_ptr<platform::Reachability> reachability = platform::makeReachability();
    std::unique_ptr<platform::TunnelRecord> record = platform::makeTunnelRecord();
};

struct PluginWindowHolder
{
    PluginServices services;
    frmStunnelShell window{ShellServices{*services.settings, *services.messages, *services.processes,
                                         *services.clipboard, *services.tunnels, *services.reachability,
                                         *services.record, platform::programFolder(), Deliverable::Plugin},
                           Module1::hostLink()};
};

} // namespace

frmStunnelShell& pluginWindow()
{
    // Made in the host's user-interface thread at the first StartUp; released with the library. By
    // then no showing is loaded (StartUp returns only after the window unloaded), so no widget goes
    // with it.
    static PluginWindowHolder holder;
    return holder.window;
}

} // namespace ostrand
