#pragma once

#include "ShellServices.h"
#include "TunnelLaunchPath.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

struct HostLink;
class QMimeData;
class HelpViewer;
class QWidget;
class ShellForm;

namespace platform {
class ProbeSocket;
}

// The tunnel window. The object outlives its showings: the three window fields stay, while the
// controls (ShellForm) and the probe socket are made afresh each time the window is shown.
class frmStunnelShell : public QObject
{
    Q_OBJECT

public:
    frmStunnelShell(ShellServices services, const HostLink& link);
    ~frmStunnelShell() override;

    // Loads and shows the window as an ordinary top-level window and returns at once.
    void show();
    // Loads and shows the window modally over `owner`; returns once the window has unloaded.
    void showModal(QWidget* owner);
    // Closes the window of the present showing, which unloads it.
    void close();

    // The controls of the present showing; null while the window is not loaded.
    ShellForm* form() const { return form_.get(); }

    // Window fields.
    int32_t listenPort = 0;
    QString lastError;
    QString stunnelPath;

    // Window procedures.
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
    void load(QWidget* owner);
    void Form_Load();
    void Form_Unload();
    void cmdDone_Click();
    void cmdHelp_Click();
    void txtCert_OLEDragDrop(const QMimeData* data);
    void handOffToKestrom(const QString& localAddress);
    void showHelpText(const QString& path);

    ShellServices services_;
    const HostLink& link_;
    std::unique_ptr<ShellForm> form_;
    QPointer<ShellForm> retired_; // closed, waiting for its close event to finish before deletion
    std::unique_ptr<platform::ProbeSocket> ws_;
    QPointer<HelpViewer> helpViewer_; // our own view of the help file, while it is open
    QPointer<ShellForm> launchingOn_; // the showing whose Done is starting a tunnel, while events go on

    TunnelLaunchPath launchPath_;
};
