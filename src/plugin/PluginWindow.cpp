#include "PluginWindow.h"

#include "Module1.h"
#include "PluginHost.h"
#include "window/DesktopServices.h"
#include "window/frmStunnelShell.h"

namespace ostrand {

namespace {

// The real services and the host, kept as long as the window that uses them.
struct PluginWindowHolder
{
    DesktopServices services;
    PluginHost host{Module1::hostLink(), *services.clipboard, *services.messages};
    frmStunnelShell window{services.shellServices(host, tunnel::StartedBy::Ostrand)};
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
