#pragma once

#include "ShellHost.h"

namespace platform {
class Clipboard;
}

// The standalone program's side of the window: no host application, the address goes to the clipboard.
class ProgramHost final : public ShellHost
{
public:
    explicit ProgramHost(platform::Clipboard& clipboard);

    std::optional<QString> urlText() override;
    void handOff(const QString& localAddress, QWidget* window, const std::function<void()>& closeWindow) override;

private:
    platform::Clipboard& clipboard_;
};
