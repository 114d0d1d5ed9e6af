/*
 * Shows an editable HTTP request for one address and sends it on demand. The constructor splits
 * the address into host_, port_ and path and fills in a GET request. send reads those two members
 * and the edited text, passes them to exchange and shows what came back. The target stays fixed:
 * editing the Host line changes the text sent, not the server contacted.
 */
#include "RawRequestWindow.h"

#include "RawExchange.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int defaultHttpPort = 80;

} // namespace

RawRequestWindow* RawRequestWindow::open(const QString& address)
{
    auto* window = new RawRequestWindow(address);
    window->show();
    return window;
}

RawRequestWindow::RawRequestWindow(const QString& address)
    : QWidget(nullptr, Qt::Window)
    , txtAddress(new QLineEdit(address, this))
    , lblTarget(new QLabel(this))
    , txtRequest(new QPlainTextEdit(this))
    , cmdSend(new QPushButton(QStringLiteral("Send"), this))
    , txtAnswer(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("frmRawRequest"));
    setWindowTitle(QStringLiteral("Kestrom - raw request"));
    // Closing deletes the object, so it must be created with new, as open does, and the pointer
    // open returns is invalid after that.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(560, 420);

    txtAddress->setObjectName(QStringLiteral("txtAddress"));
    txtAddress->setReadOnly(true);
    lblTarget->setObjectName(QStringLiteral("lblTarget"));
    txtRequest->setObjectName(QStringLiteral("txtRequest"));
    cmdSend->setObjectName(QStringLiteral("cmdSend"));
    txtAnswer->setObjectName(QStringLiteral("txtAnswer"));
    txtAnswer->setReadOnly(true);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    txtRequest->setFont(fixed);
    txtAnswer->setFont(fixed);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Address:"), txtAddress);
    fields->addRow(QStringLiteral("Target:"), lblTarget);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(new QLabel(QStringLiteral("Request:"), this));
    layout->addWidget(txtRequest, 1);
    layout->addWidget(cmdSend, 0, Qt::AlignRight);
    layout->addWidget(new QLabel(QStringLiteral("Answer:"), this));
    layout->addWidget(txtAnswer, 2);

    const QUrl url(address, QUrl::StrictMode);
    // For such an address the window still opens, but the button is disabled and never connected,
    // so send can't run with an empty host_ and port_ 0.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        lblTarget->setText(QStringLiteral("not a plain http address"));
        cmdSend->setEnabled(false);
        return;
    }
    host_ = url.host();
    port_ = static_cast<uint16_t>(url.port(defaultHttpPort));
    QString path
        = QString::fromLatin1(url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment));
    if (path.isEmpty())
        path = QStringLiteral("/");
    lblTarget->setText(QStringLiteral("host %1, port %2").arg(host_).arg(port_));
    // Shown with plain line breaks; sent with CR LF.
    txtRequest->setPlainText(QStringLiteral("GET %1 HTTP/1.0\nHost: %2:%3\n\n").arg(path, host_).arg(port_));
    connect(cmdSend, &QPushButton::clicked, this, &RawRequestWindow::send);
}

void RawRequestWindow::send()
{
    QString request = txtRequest->toPlainText();
    request.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    txtAnswer->setPlainText(QStringLiteral("Sending to %1:%2 ...").arg(host_).arg(port_));
    // exchange blocks the event loop, so without painting now the notice wouldn't appear before
    // the answer replaces it.
    txtAnswer->repaint();
    // The prefilled request uses HTTP/1.0, where a server normally closes the connection after
    // answering; that close ends the exchange before its time limit.
    const RawAnswer answer = exchange(host_, port_, request.toUtf8());
    QString shown = QString::fromUtf8(answer.bytes);
    // The note follows whatever arrived, so a partial answer stays visible together with the
    // reason it stopped.
    if (!answer.error.isEmpty())
        shown += QStringLiteral("\n[%1]").arg(answer.error);
    txtAnswer->setPlainText(shown);
}
