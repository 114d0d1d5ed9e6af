#include "frmStunnelShell.h"

#include "HelpViewer.h"
#include "ShellForm.h"
#include "TargetUrl.h"
#include "TunnelMessages.h"
#include "platform/Clipboard.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessStarter.h"
#include "platform/ProgramFolder.h"
#include "platform/SettingsStore.h"
#include "platform/automation/ComponentCreation.h"
#include "platform/automation/Object.h"
#include "plugin/Module1.h"

#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <array>

namespace {

const QString crlf = QStringLiteral("\r\n");

// While Done launches, events go on being handled: the window repaints, shows that it is busy and takes
// no second press.
class LaunchBusy
{
public:
    explicit LaunchBusy(ShellForm* form)
        : form_(form)
        , doneWasEnabled_(form->cmdDone->isEnabled())
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        form->cmdDone->setEnabled(false);
    }
    LaunchBusy(const LaunchBusy&) = delete;
    LaunchBusy& operator=(const LaunchBusy&) = delete;
    ~LaunchBusy()
    {
        QGuiApplication::restoreOverrideCursor();
        if (form_)
            form_->cmdDone->setEnabled(doneWasEnabled_);
    }

private:
    QPointer<ShellForm> form_;
    bool doneWasEnabled_;
};

platform::Message warning(const QString& text)
{
    return {text, platform::MessageIcon::Warning, {}};
}

// What the plug-in tells the user of an older host, who pastes the address by hand.
QString clipboardInstructions()
{
    const QStringList lines{
        frmStunnelShell::tr("Configured Url saved to clipboard"),
        QString(),
        frmStunnelShell::tr("Now goto Plugins -> Kestrom and paste in this configured URL"),
        QString(),
        frmStunnelShell::tr("Note: You are probably going to have to manually transfer the "),
        frmStunnelShell::tr("      port number over to the port textbox because it looks "),
        frmStunnelShell::tr("      old 1.36 Kestrom does not seem to bother to parse it"),
        frmStunnelShell::tr("      over for you..I have just updated the old 1.36 to add this"),
        frmStunnelShell::tr("      functionality. See the updates page on the website to download"),
        frmStunnelShell::tr("      the updated exe. "),
    };
    return lines.join(crlf);
}

} // namespace

void frmStunnelShell::cmdDone_Click()
{
    if (launchingOn_)
        return;
    // Both reads happen on every press; only a ticked box makes a missing file count.
    const bool useCertificate = form_->chkClientCert->isChecked();
    const bool certificateFound = FileExists(form_->txtCert->text());
    if (useCertificate && !certificateFound) {
        services_.messages.show(warning(tunnelmessages::certificateMissing()), form_.get());
        return;
    }

    const TargetUrl target = parseTargetUrl(form_->urlText());
    switch (target.outcome) {
    case TargetUrl::Outcome::EmptyAddress:
        services_.messages.show(warning(tunnelmessages::emptyAddress()), form_.get());
        return;
    case TargetUrl::Outcome::InvalidPort:
        services_.messages.show(warning(tunnelmessages::invalidPort(target.portText)), form_.get());
        return;
    case TargetUrl::Outcome::Parsed:
        break;
    }

    bool started = false;
    launchingOn_ = form_.get();
    {
        const LaunchBusy busy(form_.get());
        started = startStunnel(target.connectToHost, target.connectToPort);
    }
    ShellForm* const pressedOn = launchingOn_;
    launchingOn_ = nullptr;
    if (!form_ || form_.get() != pressedOn) {
        // Closed meanwhile: no window is left to hand the address to or to show a failure in.
        if (pressedOn)
            pressedOn->deleteLater();
        return;
    }
    if (!started) {
        services_.messages.show(warning(tunnelmessages::launchFailed(lastError)), form_.get());
        return;
    }

    const QString localAddress = ::localAddress(listenPort, target.requestPath);
    if (link_.hostIs14) {
        handOffToKestrom(localAddress);
        return;
    }
    services_.clipboard.clear();
    services_.clipboard.setText(localAddress);
    if (services_.deliverable == Deliverable::Plugin)
        services_.messages.show({clipboardInstructions(), platform::MessageIcon::Information, tr("Morvid 1.36")},
                                form_.get());
    close();
}

void frmStunnelShell::cmdHelp_Click()
{
    const QString helpFile = platform::inFolder(services_.programFolder, platform::helpFileName());
    if (!FileExists(helpFile)) {
        services_.messages.show({tr("Could not find ") + helpFile, platform::MessageIcon::Warning, {}}, form_.get());
        return;
    }
    // The window goes on while the opener runs; when it cannot show the file, we show it ourselves.
    QPointer<frmStunnelShell> self(this);
    services_.processes.startWatched(QStringLiteral("xdg-open"), {helpFile},
                                     [self, helpFile](const platform::ProgramEnd& end) {
                                         if (self && !end.succeeded)
                                             self->showHelpText(helpFile);
                                     });
}

void frmStunnelShell::showHelpText(const QString& path)
{
    if (!form_)
        return; // the window has closed meanwhile
    constexpr qint64 largestHelp = 1 << 20; // more is no help text, and would stall the window
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        services_.messages.show(
            {tr("Could not read ") + path + crlf + crlf + file.errorString(), platform::MessageIcon::Warning, {}},
            form_.get());
        return;
    }
    const QString text = QString::fromUtf8(file.read(largestHelp));
    if (helpViewer_) {
        helpViewer_->setText(text);
    } else {
        helpViewer_ = new HelpViewer(path, text, form_.get());
    }
    helpViewer_->show();
    helpViewer_->raise();
    helpViewer_->activateWindow();
}

void frmStunnelShell::txtCert_OLEDragDrop(const QMimeData* data)
{
    // Only the first local file of the list counts; data without one is rejected like a wrong file.
    QString candidate;
    if (data) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                candidate = url.toLocalFile();
                break;
            }
        }
    }
    const bool found = FileExists(candidate);
    const bool isPem = candidate.right(4).toLower() == QLatin1String(".pem");
    if (!isPem || !found) {
        services_.messages.show(
            {tr("Only drop .pem files in here to use as client certs"), platform::MessageIcon::Warning, {}},
            form_.get());
        return;
    }
    services_.settings.save(QStringLiteral("PEMFILE"), candidate);
    form_->txtCert->setText(candidate);
}

void frmStunnelShell::handOffToKestrom(const QString& localAddress)
{
    // Everything here is guarded: a failure shows its own description, nothing more, and the window stays.
    auto showFailure = [this](const automation::Failure& failure) {
        services_.messages.show({failure.description, platform::MessageIcon::None, {}}, form_.get());
    };
    auto kestrom = automation::createObject(QStringLiteral("Kestrom.clsKestrom"));
    if (!kestrom.ok()) {
        showFailure(kestrom.failure());
        return;
    }
    std::array<automation::Value, 1> address{automation::Value::fromText(localAddress)};
    auto prepared = automation::callByName(kestrom.value(), QStringLiteral("PrepareKestrom"),
                                           automation::CallKind::Method, address);
    if (!prepared.ok()) {
        showFailure(prepared.failure());
        return;
    }
    close();
    // The component is released here, after the window has closed.
}
