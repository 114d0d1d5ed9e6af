#pragma once

class frmStunnelShell;

namespace ostrand {

// The library's one window object, made at the first call and kept until the library is unloaded.
frmStunnelShell& pluginWindow();

} // namespace ostrand
