#pragma once

#include <QWidget>

#include <cstdint>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QPlainTextEdit;
class QPushButton;

// The controls of one showing of the tunnel window, laid out as designed (twips / 15 = pixels).
// Made afresh at every showing; the window fields live in frmStunnelShell.
class ShellForm : public QWidget
{
    Q_OBJECT

public:
    ShellForm();

    // The URL box text with every line break as CR LF, and its inverse.
    QString urlText() const;
    void setUrlText(const QString& text);

    // The port label as designed, with `port` after its text.
    void showListenPort(int32_t port);

    // Gives the focus to the URL box, or to the help button when the URL box is disabled.
    void focusFirstControl();

    QPlainTextEdit* const txtUrl;
    QPushButton* const cmdDone;
    QLabel* const lblFreeport;
    QPushButton* const cmdHelp;
    QCheckBox* const chkClientCert;
    QLineEdit* const txtCert;
    QCheckBox* const chkSaveCmdLine;
    // In the window's context menu: a checkable "Verify the server certificate".
    QAction* const actVerifyServer;
    // Beside it: "Running tunnels...", which opens the list of the running tunnels.
    QAction* const actRunningTunnels;

signals:
    // The window is closing, by the user or by the program; it closes whatever the receiver does.
    void unloading();
    // Something was dropped on the certificate box.
    void certificateDropped(const QMimeData* data);
    // The user asked for the file chooser of the certificate box (double-click, Enter or Space on it,
    // or its context menu).
    void certificateChooserWanted();
    // The user cleared the certificate box from its context menu.
    void certificateClearWanted();
    // Esc was pressed in the window.
    void escapePressed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
