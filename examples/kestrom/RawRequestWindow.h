#pragma once

#include <QWidget>

#include <cstdint>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Kestrom's window for one address: the address as received, its host and port, an editable raw request
// for its path, a Send button and the server's answer. Owned by no one; it deletes itself when closed.
class RawRequestWindow : public QWidget
{
    Q_OBJECT

public:
    // Opens a new window for `address` and returns at once.
    static RawRequestWindow* open(const QString& address);

private:
    explicit RawRequestWindow(const QString& address);
    void send();

    QLineEdit* const txtAddress;
    QLabel* const lblTarget;
    QPlainTextEdit* const txtRequest;
    QPushButton* const cmdSend;
    QPlainTextEdit* const txtAnswer;
    QString host_;
    uint16_t port_ = 0;
};
