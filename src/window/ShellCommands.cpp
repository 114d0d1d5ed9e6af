#include "frmStunnelShell.h"

#include "HelpViewer.h"
#include "ShellForm.h"
#include "ShellHost.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessStarter.h"
#include "platform/ProgramFolder.h"
#include "platform/SettingsStore.h"
#include "tunnel/LaunchPreparation.h"
#include "tunnel/TargetUrl.h"
#include "tunnel/TunnelMessages.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

namespace {

const QString crlf = QStringLiteral("\r\n");

} // namespace

void frmStunnelShell::warn(const QString& text)
{
    services_.messages.show({text, platform::MessageIcon::Warning, {}}, form_.get());
}

void frmStunnelShell::cmdDone_Click()
{
    if (launchingOn_)
        return;
    const tunnel::PreparedLaunch prepared = tunnel::prepareLaunch(launchChoice(), launchEnvironment());
    if (!prepared.request) {
        warn(prepared.message);
        return;
    }

    const QPointer<ShellForm> pressedOn(form_.get());
    const auto stillShown = [this, &pressedOn] { return pressedOn && pressedOn == form_.get(); };
    const bool started = startStunnel(prepared.request->connectToHost, prepared.request->connectToPort);
    if (!stillShown() || launchCancelled_)
        return; // closed meanwhile, or cancelled with Esc: nothing was started, and no window is left to
                // hand the address to or to show a failure in
    const QString besides = launchWarnings_.join(crlf);
    if (!started) {
        warn(tunnelmessages::launchFailed(besides.isEmpty() ? lastError : lastError + crlf + crlf + besides));
        return;
    }
    if (!besides.isEmpty())
        warn(besides);
    if (!stillShown())
        return;

    services_.host.handOff(::localAddress(listenPort, prepared.requestPath), form_.get(), [this] { close(); });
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
    takeCertificate(candidate, tr("Only drop .pem files in here to use as client certs"));
}

void frmStunnelShell::takeCertificate(const QString& candidate, const QString& refusal)
{
    const bool found = FileExists(candidate);
    const bool isPem = candidate.right(4).toLower() == QLatin1String(".pem");
    if (!isPem || !found) {
        warn(refusal);
        return;
    }
    // The certificate serves this showing even when it cannot be remembered for the next.
    form_->txtCert->setText(candidate);
    QString error;
    if (!services_.settings.save(QStringLiteral("PEMFILE"), candidate, &error))
        warn(error);
}

void frmStunnelShell::chooseCertificate()
{
    if (!form_)
        return;
    const QString current = form_->txtCert->text();
    // The toolkit's own dialog, the same on every desktop and driven like any other window.
    QFileDialog dialog(form_.get(), tr("Choose certificate"),
                       current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath(),
                       tr("PEM files (*.pem);;All files (*)"));
    dialog.setObjectName(QStringLiteral("certificateChooser"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const QPointer<ShellForm> showing(form_.get());
    if (dialog.exec() != QDialog::Accepted || !showing || showing != form_.get() || dialog.selectedFiles().isEmpty())
        return;
    takeCertificate(dialog.selectedFiles().constFirst(),
                    tr("Only .pem files can be used as client certs: choose one, or drop one on the box"));
}

void frmStunnelShell::clearCertificate()
{
    if (!form_)
        return;
    services_.settings.save(QStringLiteral("PEMFILE"), QString());
    form_->txtCert->clear();
}
