#pragma once

#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace platform {

enum class MessageIcon { None, Information, Warning };

// One message with a single OK button. Line breaks in `text` are CR LF.
struct Message
{
    QString text;
    MessageIcon icon = MessageIcon::None;
    std::optional<QString> title; // none: the toolkit's default caption

    bool operator==(const Message&) const = default;
};

class MessageBoxes
{
public:
    MessageBoxes() = default;
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;
    virtual ~MessageBoxes() = default;

    // Shows the message modally over `owner` and returns once the user has dismissed it, or once
    // `owner` has gone.
    virtual void show(const Message& message, QWidget* owner) = 0;
};

// Real message boxes of the window toolkit.
std::unique_ptr<MessageBoxes> makeToolkitMessageBoxes();

} // namespace platform
