#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// What the window's deliverable does with it: where the address box gets its first text, and where
// the local address of a listening tunnel goes.
class ShellHost
{
public:
    ShellHost() = default;
    ShellHost(const ShellHost&) = delete;
    ShellHost& operator=(const ShellHost&) = delete;
    virtual ~ShellHost() = default;

    // The address the host application shows, read when the window loads; nothing when there is none
    // or it could not be read.
    virtual std::optional<QString> urlText() = 0;

    // Hands `localAddress` on once its tunnel listens, showing anything it has to say over `window`,
    // and calls `closeWindow` when the window is done; a hand-off that failed says why and leaves
    // the window open.
    virtual void handOff(const QString& localAddress, QWidget* window, const std::function<void()>& closeWindow) = 0;
};
