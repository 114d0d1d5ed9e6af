#include "frmStunnelShell.h"

#include "ShellForm.h"
#include "platform/LaunchEnvironment.h"
#include "tunnel/LaunchPreparation.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {
// A launch that ends within this time never shows the wait cursor: most do, and the cursor's
// theme file is read when it is first shown.
constexpr int cursorAfterMs = 150;
} // namespace

// While a launch runs, events go on being handled. This is the one guard of that time: the window
// shows that it is busy and takes no second press, and a showing closed meanwhile stays in memory
// until the launch is over (its press is still on the stack), then goes.
class frmStunnelShell::LaunchInProgress
{
public:
    explicit LaunchInProgress(frmStunnelShell& window)
        : window_(window)
        , form_(window.form_.get())
        , doneWasEnabled_(form_->cmdDone->isEnabled())
    {
        window_.launchingOn_ = form_;
        cursorTimer_.setSingleShot(true);
        QObject::connect(&cursorTimer_, &QTimer::timeout, [this] {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            cursorShown_ = true;
        });
        cursorTimer_.start(cursorAfterMs);
        form_->cmdDone->setEnabled(false);
    }
    LaunchInProgress(const LaunchInProgress&) = delete;
    LaunchInProgress& operator=(const LaunchInProgress&) = delete;
    ~LaunchInProgress()
    {
        window_.launchingOn_ = nullptr;
        cursorTimer_.stop();
        if (cursorShown_)
            QGuiApplication::restoreOverrideCursor();
        if (form_ && form_ == window_.form_.get())
            form_->cmdDone->setEnabled(doneWasEnabled_);
        else if (form_)
            form_->deleteLater();
    }

private:
    frmStunnelShell& window_;
    QPointer<ShellForm> form_;
    bool doneWasEnabled_;
    QTimer cursorTimer_;
    bool cursorShown_ = false;
};

bool frmStunnelShell::startStunnel(const QString& connectToHost, int32_t connectToPort)
{
    launchWarnings_.clear();
    if (!form_) {
        lastError = tr("The window is not loaded");
        return false;
    }
    if (runner_.running()) {
        lastError = tr("Another tunnel is being started");
        return false;
    }
    const tunnel::TunnelRequest request
        = tunnel::tunnelRequest(connectToHost, connectToPort, listenPort, launchChoice(), launchEnvironment());
    tunnel::LaunchResult result;
    launchCancelled_ = false;
    {
        const LaunchInProgress launching(*this);
        // What the window does meanwhile, under the box; the designed label comes back afterwards.
        form_->lblFreeport->setText(tr("Checking %1:%2 ...").arg(request.connectToHost).arg(request.connectToPort));
        result = runner_.run(request);
        if (form_)
            form_->showListenPort(listenPort);
    }
    if (launchCancelled_) {
        lastError = tr("The launch was cancelled");
        return false;
    }
    launchWarnings_ = result.warnings;
    if (!result.listening) {
        lastError = result.error;
        return false;
    }
    // Another program had taken the window's port: the tunnel listens on the next free one.
    if (result.listenPort != listenPort) {
        listenPort = result.listenPort;
        if (form_)
            form_->showListenPort(listenPort);
    }
    return true;
}

tunnel::LaunchChoice frmStunnelShell::launchChoice() const
{
    return {form_->urlText(), form_->chkClientCert->isChecked(), form_->txtCert->text(),
            form_->chkSaveCmdLine->isChecked(), form_->actVerifyServer->isChecked()};
}

tunnel::LaunchEnvironment frmStunnelShell::launchEnvironment()
{
    // The window's port was chosen when it loaded.
    tunnel::LaunchEnvironment environment
        = platform::launchEnvironment(services_.programFolder, [this] { return std::optional<int32_t>(listenPort); });
    environment.fileExists = [this](const QString& path) { return FileExists(path); };
    return environment;
}
