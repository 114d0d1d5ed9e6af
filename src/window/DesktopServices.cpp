/*
 * Creates the platform's services once, owns them, and lends them to the window.
 */
#include "DesktopServices.h"

#include "platform/Clipboard.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessStarter.h"
#include "platform/ProgramFolder.h"
#include "platform/SettingsStore.h"
#include "platform/TunnelServices.h"

DesktopServices::DesktopServices()
    : settings(platform::makeUserSettingsStore())
    , messages(platform::makeToolkitMessageBoxes())
    , processes(platform::makeProcessStarter())
    , clipboard(platform::makeToolkitClipboard())
    , tunnels(platform::makeTunnelStarter())
    , reachability(platform::makeReachability())
    , record(platform::makeTunnelRecord())
    , programFolder(platform::programFolder())
{
}

// Defined here, where Clipboard is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete.
DesktopServices::~DesktopServices() = default;

ShellServices DesktopServices::shellServices(ShellHost& host, tunnel::StartedBy startedBy) const
{
    // Filled by position, so the order must follow the fields of ShellServices. The services stay
    // owned here and must outlive the view.
    return {*settings, *messages,  *processes, *tunnels,      *reachability,
            *record,   *clipboard, host,       programFolder, startedBy};
}
