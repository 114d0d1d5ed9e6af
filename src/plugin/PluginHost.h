#pragma once

#include "window/ShellHost.h"

struct HostLink;

namespace platform {
class Clipboard;
class MessageBoxes;
} // namespace platform

// The plug-in's side of the window: the host application's address box fills the window, and the
// local address goes to the host's raw-request tool (a 1.4 host) or to the clipboard with
// instructions for pasting it by hand (an older host).
class PluginHost final : public ShellHost
{
public:
    PluginHost(const HostLink& link, platform::Clipboard& clipboard, platform::MessageBoxes& messages);

    std::optional<QString> urlText() override;
    void handOff(const QString& localAddress, QWidget* window, const std::function<void()>& closeWindow) override;

private:
    void handOffToKestrom(const QString& localAddress, QWidget* window, const std::function<void()>& closeWindow);

    const HostLink& link_;
    platform::Clipboard& clipboard_;
    platform::MessageBoxes& messages_;
};
