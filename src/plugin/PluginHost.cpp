/*
 * Reads the target address out of the host's main window and hands the finished local address back
 * to the user's side. The shared host link decides the route at each hand-off: a 1.4 host is
 * served through an automation component, another one through the clipboard and a message. Both
 * routes finish by calling the caller's closeWindow, but a component that cannot be created or
 * refuses the address ends the hand-off before that.
 */
#include "PluginHost.h"

#include "Module1.h"
#include "platform/Clipboard.h"
#include "platform/MessageBoxes.h"
#include "platform/automation/ComponentCreation.h"
#include "platform/automation/Object.h"

#include <QCoreApplication>
#include <QStringList>

#include <array>

namespace {

// A free function has no translation context of its own, so the texts are looked up under that of
// frmStunnelShell.
QString tr(const char* text)
{
    return QCoreApplication::translate("frmStunnelShell", text);
}

// What the plug-in tells the user of an older host, who pastes the address by hand.
QString clipboardInstructions()
{
    const QStringList lines{
        tr("Configured Url saved to clipboard"),
        QString(),
        tr("Now goto Plugins -> Kestrom and paste in this configured URL"),
        QString(),
        tr("Note: You are probably going to have to manually transfer the "),
        tr("      port number over to the port textbox because it looks "),
        tr("      old 1.36 Kestrom does not seem to bother to parse it"),
        tr("      over for you..I have just updated the old 1.36 to add this"),
        tr("      functionality. See the updates page on the website to download"),
        tr("      the updated exe. "),
    };
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace

PluginHost::PluginHost(const HostLink& link, platform::Clipboard& clipboard, platform::MessageBoxes& messages)
    : link_(link)
    , clipboard_(clipboard)
    , messages_(messages)
{
}

std::optional<QString> PluginHost::urlText()
{
    // The property is read by name at run time. A failed call and a value that does not convert to
    // text both give nothing, while an empty box gives an empty string.
    auto url = automation::callByName(link_.host, QStringLiteral("txtUrl"), automation::CallKind::PropertyGet);
    if (!url.ok())
        return std::nullopt;
    auto text = url.value().toText();
    if (!text.ok())
        return std::nullopt;
    return QString(text.value());
}

void PluginHost::handOff(const QString& localAddress, QWidget* window, const std::function<void()>& closeWindow)
{
    // The link is held by reference, so a version that SetHost learns after this object was made
    // still counts here.
    if (link_.hostIs14) {
        handOffToKestrom(localAddress, window, closeWindow);
        return;
    }
    clipboard_.clear();
    clipboard_.setText(localAddress);
    messages_.show({clipboardInstructions(), platform::MessageIcon::Information, tr("Morvid 1.36")}, window);
    closeWindow();
}

void PluginHost::handOffToKestrom(const QString& localAddress, QWidget* window,
                                  const std::function<void()>& closeWindow)
{
    // Everything here is guarded: a failure shows its own description, nothing more, and the window stays.
    auto showFailure = [this, window](const automation::Failure& failure) {
        messages_.show({failure.description, platform::MessageIcon::None, {}}, window);
    };
    auto kestrom = automation::createObject(QStringLiteral("Kestrom.clsKestrom"));
    if (!kestrom.ok()) {
        showFailure(kestrom.failure());
        return;
    }
    std::array<automation::Value, 1> address{automation::Value::fromText(localAddress)};
    auto prepared = automation::callByName(kestrom.value(), QStringLiteral("PrepareKestrom"),
                                           automation::CallKind::Method, address);
    // Only the status of the call decides; a value that the component returns is not looked at.
    if (!prepared.ok()) {
        showFailure(prepared.failure());
        return;
    }
    closeWindow();
    // The component is released here, after the window has closed.
}
