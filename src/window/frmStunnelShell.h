#pragma once

#include "LaunchRunner.h"
#include "ShellServices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QEvent;
class QMimeData;
class HelpViewer;
class RunningTunnels;
class QWidget;
class ShellForm;

namespace tunnel {
class ProbeSocket;
struct LaunchChoice;
struct LaunchEnvironment;
} // namespace tunnel

// The tunnel window. The object outlives its showings: the three window fields stay, while the
// controls (ShellForm) and the probe socket are made afresh each time the window is shown. The
// window alone owns its controls, also when it shows over a host's window.
class frmStunnelShell : public QObject
{
    Q_OBJECT

public:
    explicit frmStunnelShell(ShellServices services);
    ~frmStunnelShell() override;

    // Loads and shows the window as an ordinary top-level window and returns at once.
    void show();
    // Loads and shows the window modally over `owner`; returns once the window has unloaded, which it
    // also does when `owner` goes meanwhile.
    void showModal(QWidget* owner);
    // Puts `address` into the URL box of the present showing as typed, launching nothing (an address
    // the program was started with).
    void showAddress(const QString& address);
    // Closes the window of the present showing, which unloads it.
    void close();

    // The controls of the present showing; null while the window is not loaded.
    ShellForm* form() const { return form_.get(); }

    // Window fields.
    int32_t listenPort = 0;
    QString lastError;
    QString stunnelPath;

    // Window procedures. startStunnel returns once the launch has ended; the window goes on handling
    // its events meanwhile.
    bool startStunnel(const QString& connectToHost, int32_t connectToPort);
    bool IsFreePort(const int32_t& X);
    void wsClose();
    bool FileExists(const QString& path) const;
    void LoadUrlFrom_frmMain();
    void UghhOghhh(const QString& msg);

signals:
    // The window has unloaded (closed by Done or by the user).
    void unloaded();

private:
    class LaunchInProgress;

    void load(QWidget* owner);
    void Form_Load();
    void Form_Unload();
    void cmdDone_Click();
    void cmdHelp_Click();
    void txtCert_OLEDragDrop(const QMimeData* data);
    // The checks and the save of a certificate file, dropped or chosen.
    void takeCertificate(const QString& candidate, const QString& refusal);
    void chooseCertificate();
    void clearCertificate();
    // Esc: cancels a launch under way, else closes the window as its close box does.
    void escape();
    // Has the launch's worker read ahead what the first check needs, once the user reaches for the window.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showHelpText(const QString& path);
    void showRunningTunnels();
    void warn(const QString& text);

    tunnel::LaunchChoice launchChoice() const;
    tunnel::LaunchEnvironment launchEnvironment();

    ShellServices services_;
    std::unique_ptr<ShellForm> form_;
    QPointer<ShellForm> retired_; // closed, waiting for its close event or its launch to finish before deletion
    std::unique_ptr<tunnel::ProbeSocket> ws_;
    QPointer<HelpViewer> helpViewer_; // our own view of the help file, while it is open
    QPointer<RunningTunnels> runningTunnels_; // the list of running tunnels, while it is open
    QMetaObject::Connection ownerGone_;
    LaunchRunner runner_;
    ShellForm* launchingOn_ = nullptr; // the showing whose launch is under way
    bool launchCancelled_ = false; // by Esc: the launch ends without a message
    bool prepared_ = false; // the first check's needs were read ahead
    QStringList launchWarnings_; // what failed beside the last launch
};
