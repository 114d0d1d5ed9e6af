#include "frmStunnelShell.h"

#include "PortSearch.h"
#include "ShellForm.h"
#include "TunnelMessages.h"
#include "platform/FileSystem.h"
#include "platform/ProbeSocket.h"
#include "platform/ProgramFolder.h"
#include "platform/SettingsStore.h"
#include "platform/automation/Object.h"
#include "plugin/Module1.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

const QString crlf = QStringLiteral("\r\n");

// The check box value stored as text; anything but "1" (which the window never writes) reads as clear.
bool checkedFromSetting(const QString& text)
{
    return text == QLatin1String("1");
}

} // namespace

frmStunnelShell::frmStunnelShell(ShellServices services, const HostLink& link)
    : services_(std::move(services))
    , link_(link)
    , launchPath_(
          {services_.reachability, services_.tunnels, services_.record,
           services_.deliverable == Deliverable::Plugin ? platform::StartedBy::Ostrand : platform::StartedBy::Dravel})
{
}

frmStunnelShell::~frmStunnelShell()
{
    delete retired_.data();
}

void frmStunnelShell::show()
{
    load(nullptr);
    form_->show();
    form_->focusFirstControl();
}

void frmStunnelShell::showModal(QWidget* owner)
{
    load(owner);
    form_->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &frmStunnelShell::unloaded, &loop, &QEventLoop::quit);
    form_->show();
    form_->focusFirstControl();
    loop.exec(QEventLoop::DialogExec);
    // A loop ended from outside (the application quitting) still unloads the window, and nothing of
    // the closed form is left waiting for an event loop that may never run again.
    close();
    delete retired_.data();
}

void frmStunnelShell::close()
{
    if (form_)
        form_->close();
}

void frmStunnelShell::load(QWidget* owner)
{
    if (form_)
        return; // already loaded: showing it again only raises it
    form_ = std::make_unique<ShellForm>(owner);
    ws_ = platform::makeProbeSocket();
    connect(form_.get(), &ShellForm::unloading, this, &frmStunnelShell::Form_Unload);
    connect(form_->cmdDone, &QPushButton::clicked, this, &frmStunnelShell::cmdDone_Click);
    connect(form_->cmdHelp, &QPushButton::clicked, this, &frmStunnelShell::cmdHelp_Click);
    connect(form_.get(), &ShellForm::certificateDropped, this, &frmStunnelShell::txtCert_OLEDragDrop);
    Form_Load();
}

void frmStunnelShell::Form_Load()
{
    LoadUrlFrom_frmMain();
    stunnelPath = platform::inFolder(services_.programFolder, platform::stunnelFileName());
    form_->txtCert->setText(services_.settings.read(QStringLiteral("PEMFILE"), QString()));
    form_->chkClientCert->setChecked(
        checkedFromSetting(services_.settings.read(QStringLiteral("UsePEMFILE"), QStringLiteral("0"))));

    if (!FileExists(stunnelPath))
        UghhOghhh(tunnelmessages::stunnelMissing(stunnelPath));

    const std::optional<int32_t> freePort = firstFreePort([this](int32_t port) { return IsFreePort(port); });
    if (!freePort) {
        UghhOghhh(tunnelmessages::noFreePort());
        return;
    }
    listenPort = *freePort;
    form_->lblFreeport->setText(form_->lblFreeport->text() + QString::number(listenPort));
}

void frmStunnelShell::Form_Unload()
{
    if (!form_)
        return;
    services_.settings.save(QStringLiteral("UsePEMFILE"),
                            form_->chkClientCert->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    ws_.reset();
    // The form is inside its own close event: let it finish before it goes.
    form_->hide();
    retired_ = form_.release();
    // Closed while Done is launching: the press still runs inside the form's handlers and deletes it once over.
    if (retired_ != launchingOn_)
        retired_->deleteLater();
    emit unloaded();
}

void frmStunnelShell::LoadUrlFrom_frmMain()
{
    // Each statement stands alone: a failed read of the host leaves the box as it was.
    auto url = automation::callByName(link_.host, QStringLiteral("txtUrl"), automation::CallKind::PropertyGet);
    if (url.ok()) {
        auto text = url.value().toText();
        if (text.ok())
            form_->setUrlText(QString(text.value()).replace(QLatin1String("&"), crlf + QLatin1String("&")));
    }
    form_->setUrlText(form_->urlText().replace(QLatin1String("?"), crlf + crlf + QLatin1String("?")));
}

void frmStunnelShell::UghhOghhh(const QString& msg)
{
    form_->txtUrl->setEnabled(false);
    form_->cmdDone->setEnabled(false);
    form_->setUrlText(form_->urlText() + crlf + crlf + msg);
}

bool frmStunnelShell::FileExists(const QString& path) const
{
    return platform::isExistingFile(path);
}

bool frmStunnelShell::IsFreePort(const int32_t& X)
{
    wsClose();
    if (!ws_->setLocalPort(X) || !ws_->bind())
        return false;
    wsClose();
    return true;
}

void frmStunnelShell::wsClose()
{
    ws_->close();
}
