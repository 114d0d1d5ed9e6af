#include "frmStunnelShell.h"

#include "RunningTunnels.h"
#include "ShellForm.h"
#include "ShellHost.h"
#include "platform/FileSystem.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramFolder.h"
#include "platform/SettingsStore.h"
#include "platform/TunnelServices.h"
#include "tunnel/PortSearch.h"
#include "tunnel/TunnelMessages.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>

namespace {

const QString crlf = QStringLiteral("\r\n");

// The check box value stored as text; anything but "1" (which the window never writes) reads as clear.
bool checkedFromSetting(const QString& text)
{
    return text == QLatin1String("1");
}

} // namespace

frmStunnelShell::frmStunnelShell(ShellServices services)
    : services_(std::move(services))
    , runner_(services_.reachability, services_.tunnels, services_.record, services_.startedBy)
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

void frmStunnelShell::showAddress(const QString& address)
{
    if (form_ && form_->txtUrl->isEnabled())
        form_->setUrlText(address);
}

void frmStunnelShell::escape()
{
    if (launchingOn_) {
        launchCancelled_ = true;
        runner_.abandon();
        return;
    }
    close();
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
    form_ = std::make_unique<ShellForm>();
    if (owner) {
        // Over the owner on the screen, but not its child: the owner may go while the window shows.
        QWidget* const ownerWindow = owner->window();
        ownerWindow->winId();
        form_->winId();
        form_->windowHandle()->setTransientParent(ownerWindow->windowHandle());
        ownerGone_ = connect(ownerWindow, &QObject::destroyed, this, &frmStunnelShell::close);
    }
    ws_ = platform::makeProbeSocket();
    connect(form_.get(), &ShellForm::unloading, this, &frmStunnelShell::Form_Unload);
    connect(form_->cmdDone, &QPushButton::clicked, this, &frmStunnelShell::cmdDone_Click);
    connect(form_->cmdHelp, &QPushButton::clicked, this, &frmStunnelShell::cmdHelp_Click);
    connect(form_.get(), &ShellForm::certificateDropped, this, &frmStunnelShell::txtCert_OLEDragDrop);
    connect(form_.get(), &ShellForm::certificateChooserWanted, this, &frmStunnelShell::chooseCertificate);
    connect(form_.get(), &ShellForm::certificateClearWanted, this, &frmStunnelShell::clearCertificate);
    connect(form_.get(), &ShellForm::escapePressed, this, &frmStunnelShell::escape);
    // Only a choice of the user's is written: a setting never changed stays absent.
    connect(form_->actVerifyServer, &QAction::triggered, this, [this](bool checked) {
        QString error;
        if (!services_.settings.save(QStringLiteral("VerifyServer"),
                                     checked ? QStringLiteral("1") : QStringLiteral("0"), &error))
            warn(error);
    });
    connect(form_->actRunningTunnels, &QAction::triggered, this, &frmStunnelShell::showRunningTunnels);
    Form_Load();
    // What the first check needs (the trust store, the TLS library's set-up: some 30 ms and 4 MB) is read
    // ahead once the pointer or a key reaches the window, not at start-up.
    form_->installEventFilter(this);
    for (QWidget* control : form_->findChildren<QWidget*>())
        control->installEventFilter(this);
}

bool frmStunnelShell::eventFilter(QObject* watched, QEvent* event)
{
    if (!prepared_ && (event->type() == QEvent::Enter || event->type() == QEvent::KeyPress)) {
        prepared_ = true;
        runner_.prepare();
    }
    return QObject::eventFilter(watched, event);
}

void frmStunnelShell::showRunningTunnels()
{
    // One list per showing: asking again raises it. It belongs to the form, so it stays usable while
    // the form is modal and goes with it.
    if (!runningTunnels_)
        runningTunnels_ = new RunningTunnels({services_.record, services_.clipboard, services_.messages}, form_.get());
    runningTunnels_->show();
    runningTunnels_->raise();
    runningTunnels_->activateWindow();
}

void frmStunnelShell::Form_Load()
{
    LoadUrlFrom_frmMain();
    stunnelPath = platform::inFolder(services_.programFolder, platform::stunnelFileName());
    form_->txtCert->setText(services_.settings.read(QStringLiteral("PEMFILE"), QString()));
    form_->chkClientCert->setChecked(
        checkedFromSetting(services_.settings.read(QStringLiteral("UsePEMFILE"), QStringLiteral("0"))));
    form_->actVerifyServer->setChecked(
        checkedFromSetting(services_.settings.read(QStringLiteral("VerifyServer"), QStringLiteral("0"))));

    if (!FileExists(stunnelPath))
        UghhOghhh(tunnelmessages::stunnelMissing(stunnelPath));

    const std::optional<int32_t> freePort = firstFreePort([this](int32_t port) { return IsFreePort(port); });
    if (!freePort) {
        UghhOghhh(tunnelmessages::noFreePort());
        return;
    }
    listenPort = *freePort;
    form_->showListenPort(listenPort);
}

void frmStunnelShell::Form_Unload()
{
    if (!form_)
        return;
    disconnect(ownerGone_);
    const bool ticked = form_->chkClientCert->isChecked();
    ws_.reset();
    // The form is inside its own close event: let it finish before it goes.
    form_->hide();
    retired_ = form_.release();
    // Closed while Done is launching: the launch is no longer wanted, and the press still runs inside
    // the form's handlers; it deletes the form once over.
    if (retired_ == launchingOn_)
        runner_.abandon();
    else
        retired_->deleteLater();
    // Saved once the form is off the screen and retired: the message has no closing owner to go with, and
    // a close asked for while it shows finds nothing left to unload.
    QString error;
    if (!services_.settings.save(QStringLiteral("UsePEMFILE"), ticked ? QStringLiteral("1") : QStringLiteral("0"),
                                 &error))
        services_.messages.show({error, platform::MessageIcon::Warning, {}}, nullptr);
    emit unloaded();
}

void frmStunnelShell::LoadUrlFrom_frmMain()
{
    // Each statement stands alone: a failed read of the host leaves the box as it was.
    if (const std::optional<QString> url = services_.host.urlText())
        form_->setUrlText(QString(*url).replace(QLatin1String("&"), crlf + QLatin1String("&")));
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
