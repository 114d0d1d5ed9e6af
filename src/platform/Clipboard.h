#pragma once

#include <QString>

#include <memory>

namespace platform {

// The desktop clipboard, plain text only.
class Clipboard
{
public:
    Clipboard() = default;
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;
    virtual ~Clipboard() = default;

    // Empties the clipboard.
    virtual void clear() = 0;
    // Puts `text` on the clipboard as plain text.
    virtual void setText(const QString& text) = 0;
};

std::unique_ptr<Clipboard> makeToolkitClipboard();

} // namespace platform
