#pragma once

#include "platform/MessageBoxes.h"

#include <QList>

#include <functional>

// Message boxes that record what would have been shown and return at once, as if OK was pressed.
class RecordingMessageBoxes final : public platform::MessageBoxes
{
public:
    void show(const platform::Message& message, QWidget*) override
    {
        shown.append(message);
        if (onShow)
            onShow(message);
    }

    QList<platform::Message> shown;
    std::function<void(const platform::Message&)> onShow; // runs while the box would be open
};
