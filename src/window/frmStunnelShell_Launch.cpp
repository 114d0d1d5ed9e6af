#include "frmStunnelShell.h"

#include "ShellForm.h"
#include "StunnelArguments.h"
#include "platform/FileSystem.h"
#include "platform/ProgramFolder.h"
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
        lastError = QStringLiteral("The window is not loaded");
        return false;
    }
    const bool useCertificate = form_->chkClientCert->isChecked();
    const QString certificate = form_->txtCert->text();
    if (holdsControlCharacter(connectToHost)) {
        lastError = QStringLiteral("The target host holds an unprintable character");
        return false;
    }
    if (useCertificate && holdsControlCharacter(certificate)) {
        lastError = QStringLiteral("The certificate path holds an unprintable character");
        return false;
    }

    const QStringList arguments = stunnelArguments(listenPort, connectToHost, connectToPort,
                                                   useCertificate ? std::optional(certificate) : std::nullopt);
    // Written before anything can fail, so that the user can start the same tunnel by hand.
    if (form_->chkSaveCmdLine->isChecked())
        WriteFile(platform::inFolder(services_.programFolder, platform::commandFileName()),
                  posixShellCommand(stunnelPath, arguments));

    if (!IsFreePort(listenPort)) {
        // A second tunnel could not listen. The one this window started with the same command is
        // the tunnel asked for, as long as that very process still holds the listener.
        if (lastLaunch_ && lastLaunch_->program == stunnelPath && lastLaunch_->arguments == arguments
            && services_.tunnels.holdsListener(lastLaunch_->owner, listenPort))
            return true;
        lastError = QStringLiteral("port %1 is no longer free").arg(listenPort);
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
