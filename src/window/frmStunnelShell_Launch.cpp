#include "frmStunnelShell.h"

#include "ResponsiveWait.h"
#include "ShellForm.h"
#include "StunnelArguments.h"
#include "platform/FileSystem.h"
#include "platform/ProgramFolder.h"
#include "platform/Reachability.h"
#include "platform/TunnelStarter.h"

#include <QCheckBox>
#include <QLineEdit>

#include <algorithm>

namespace {

// The tunnel turns every option into a line of its configuration: a line break inside a value
// would add configuration of its own.
bool holdsControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

} // namespace

bool frmStunnelShell::startStunnel(const QString& connectToHost, int32_t connectToPort)
{
    if (!form_) {
        lastError = tr("The window is not loaded");
        return false;
    }
    const bool useCertificate = form_->chkClientCert->isChecked();
    const QString certificate = form_->txtCert->text();
    if (holdsControlCharacter(connectToHost)) {
        lastError = tr("The target host holds an unprintable character");
        return false;
    }
    if (useCertificate && holdsControlCharacter(certificate)) {
        lastError = tr("The certificate path holds an unprintable character");
        return false;
    }

    const QStringList arguments = stunnelArguments(listenPort, connectToHost, connectToPort,
                                                   useCertificate ? std::optional(certificate) : std::nullopt);
    // Written before anything can fail, so that the user can start the same tunnel by hand.
    if (form_->chkSaveCmdLine->isChecked())
        WriteFile(platform::commandFilePath(services_.programFolder), posixShellCommand(stunnelPath, arguments));

    // The tunnel would come up whatever its target, and only fail each connection made through it later.
    // Events go on meanwhile, so the window may be closed under the check.
    const bool shown = form_ != nullptr;
    const QPointer<ShellForm> showing(form_.get());
    platform::ReachAnswer target;
    runWhileHandlingEvents([this, &target, &connectToHost, connectToPort] {
        target = services_.reachability.check(connectToHost, connectToPort);
    });
    if (shown && (!showing || showing != form_.get())) {
        lastError = QStringLiteral("The window was closed before the tunnel was started");
        return false;
    }
    if (!target.reachable) {
        lastError = target.failure;
        return false;
    }

    if (!IsFreePort(listenPort)) {
        // A second tunnel could not listen. The one this window started with the same command is
        // the tunnel asked for, as long as that very process still holds the listener.
        if (lastLaunch_ && lastLaunch_->program == stunnelPath && lastLaunch_->arguments == arguments
            && services_.tunnels.holdsListener(lastLaunch_->owner, listenPort))
            return true;
        lastError = tr("port %1 is no longer free").arg(listenPort);
        return false;
    }

    const platform::TunnelLaunch launch = services_.tunnels.start(stunnelPath, arguments, listenPort);
    if (!launch.listening) {
        lastError = launch.error;
        return false;
    }
    lastLaunch_ = Launch{stunnelPath, arguments, launch.owner};
    return true;
}

void frmStunnelShell::WriteFile(const QString& path, const QString& it)
{
    // Best effort: a file that cannot be written keeps what it had, and nobody is told.
    platform::writeTextLine(path, it);
}
