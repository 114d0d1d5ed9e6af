#include "frmStunnelShell.h"

#include "ShellForm.h"
#include "platform/ProgramFolder.h"

#include <QCheckBox>
#include <QLineEdit>

bool frmStunnelShell::startStunnel(const QString& connectToHost, int32_t connectToPort)
{
    if (!form_) {
        lastError = tr("The window is not loaded");
        return false;
    }
    TunnelRequest request{stunnelPath, listenPort, connectToHost, connectToPort, std::nullopt, std::nullopt};
    if (form_->chkClientCert->isChecked())
        request.certificate = form_->txtCert->text();
    if (form_->chkSaveCmdLine->isChecked())
        request.commandFile = platform::commandFilePath(services_.programFolder);

    // A window closed while the target is checked no longer wants its tunnel.
    const QPointer<ShellForm> showing(form_.get());
    const auto stillShown = [this, &showing] { return showing && showing == form_.get(); };
    return launchPath_.launch(
        request, [this](int32_t port) { return IsFreePort(port); }, stillShown, &lastError);
}
