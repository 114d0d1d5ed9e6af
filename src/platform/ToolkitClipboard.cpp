/*
 * Forwards clearing and setting text to the clipboard of QGuiApplication, fetched anew at each
 * call, so the application object must exist by then.
 */
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace platform {

namespace {

class ToolkitClipboard final : public Clipboard
{
public:
    void clear() override { QGuiApplication::clipboard()->clear(); }
    void setText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }
};

} // namespace

std::unique_ptr<Clipboard> makeToolkitClipboard()
{
    return std::make_unique<ToolkitClipboard>();
}

} // namespace platform
