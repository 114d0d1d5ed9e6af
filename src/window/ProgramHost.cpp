/*
 * Offers no address of its own and puts the tunnel's local address on the clipboard before asking
 * the window to close.
 */
#include "ProgramHost.h"

#include "platform/Clipboard.h"

ProgramHost::ProgramHost(platform::Clipboard& clipboard)
    : clipboard_(clipboard)
{
}

std::optional<QString> ProgramHost::urlText()
{
    return std::nullopt;
}

void ProgramHost::handOff(const QString& localAddress, QWidget*, const std::function<void()>& closeWindow)
{
    clipboard_.clear();
    clipboard_.setText(localAddress);
    closeWindow();
}
