#include "MessageBoxes.h"

#include "tunnel/DisplayText.h"

#include <QMessageBox>
#include <QPointer>
#include <QTextStream>

namespace platform {

namespace {

QMessageBox::Icon toolkitIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

class ToolkitMessageBoxes final : public MessageBoxes
{
public:
    void show(const Message& message, QWidget* owner) override
    {
        // A box lays out all of its text: a huge one would stall the window. Shortened, the whole
        // text still goes to standard error.
        QString text = shortenedForDisplay(message.text);
        if (text != message.text)
            QTextStream(stderr) << QString(message.text).replace(QLatin1String("\r\n"), QLatin1String("\n")) << '\n';
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // On the heap: the owner may go while the box is open, and takes the box with it.
        const QPointer<QMessageBox> box = new QMessageBox(toolkitIcon(message.icon), message.title.value_or(QString()),
                                                          text, QMessageBox::Ok, owner);
        box->setTextFormat(Qt::PlainText);
        box->exec();
        delete box.data();
    }
};

} // namespace

std::unique_ptr<MessageBoxes> makeToolkitMessageBoxes()
{
    return std::make_unique<ToolkitMessageBoxes>();
}

} // namespace platform
