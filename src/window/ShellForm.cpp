#include "ShellForm.h"

#include "UrlBox.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

constexpr int twipsPerPixel = 15;

QRect twips(int left, int top, int width, int height)
{
    return {left / twipsPerPixel, top / twipsPerPixel, width / twipsPerPixel, height / twipsPerPixel};
}

QFont namedFont(const QString& family, qreal points)
{
    QFont font(family);
    font.setPointSizeF(points);
    font.setWeight(QFont::Normal);
    return font;
}

template <typename Control> Control* place(Control* control, const QRect& geometry)
{
    control->setGeometry(geometry);
    return control;
}

} // namespace

ShellForm::ShellForm(QWidget* owner)
    : QWidget(owner, Qt::Window)
    , txtUrl(place(new UrlBox(this), twips(0, 0, 7935, 2895)))
    , cmdDone(place(new QPushButton(QStringLiteral("Done"), this), twips(6720, 3000, 1215, 375)))
    , lblFreeport(place(new QLabel(QStringLiteral("Stunnel will listen on port :"), this), twips(0, 3000, 3855, 375)))
    , cmdHelp(place(new QPushButton(QStringLiteral("?"), this), twips(6120, 3000, 495, 375)))
    , chkClientCert(place(new QCheckBox(QStringLiteral("Use Specific Client Cert"), this), twips(0, 3480, 3495, 375)))
    , txtCert(place(new QLineEdit(this), twips(2760, 3480, 5175, 375)))
    , chkSaveCmdLine(place(new QCheckBox(QStringLiteral("Save cmdLine"), this), twips(4320, 3000, 1695, 375)))
{
    setObjectName(QStringLiteral("frmStunnelShell"));
    setWindowTitle(QStringLiteral("Enter the HTTPS URL you would like to Kestrom"));
    resize(7995 / twipsPerPixel, 3915 / twipsPerPixel);

    txtUrl->setObjectName(QStringLiteral("txtUrl"));
    txtUrl->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtUrl->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtUrl->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtUrl->setTabChangesFocus(true);

    // Plain buttons: Enter in the URL box is a new line and Esc closes nothing.
    for (QPushButton* button : {cmdDone, cmdHelp}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    cmdDone->setObjectName(QStringLiteral("cmdDone"));
    cmdHelp->setObjectName(QStringLiteral("cmdHelp"));
    cmdHelp->setFont(namedFont(QStringLiteral("MS Sans Serif"), 18));

    lblFreeport->setObjectName(QStringLiteral("lblFreeport"));
    lblFreeport->setFont(namedFont(QStringLiteral("Verdana"), 11.25));
    lblFreeport->setFocusPolicy(Qt::NoFocus);

    chkClientCert->setObjectName(QStringLiteral("chkClientCert"));
    chkClientCert->setFont(namedFont(QStringLiteral("Verdana"), 9.75));
    chkSaveCmdLine->setObjectName(QStringLiteral("chkSaveCmdLine"));
    chkSaveCmdLine->setFont(namedFont(QStringLiteral("Verdana"), 9.75));

    txtCert->setObjectName(QStringLiteral("txtCert"));
    txtCert->setReadOnly(true);
    txtCert->setToolTip(QStringLiteral("Drag and drop the pem file here (location will be saved)"));
    QPalette inactive = txtCert->palette();
    inactive.setColor(QPalette::Base, inactive.color(QPalette::Window));
    txtCert->setPalette(inactive);
    // A read-only line edit turns drops away by itself; every drop must reach our handler.
    txtCert->setAcceptDrops(true);
    txtCert->installEventFilter(this);

    setTabOrder(txtUrl, cmdDone);
    setTabOrder(cmdDone, cmdHelp);
    setTabOrder(cmdHelp, chkClientCert);
    setTabOrder(chkClientCert, txtCert);
    setTabOrder(txtCert, chkSaveCmdLine);
}

QString ShellForm::urlText() const
{
    QString text = txtUrl->toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

void ShellForm::setUrlText(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    txtUrl->setPlainText(shown);
}

void ShellForm::focusFirstControl()
{
    if (txtUrl->isEnabled())
        txtUrl->setFocus(Qt::OtherFocusReason);
    else
        cmdHelp->setFocus(Qt::OtherFocusReason);
}

void ShellForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit unloading();
}

bool ShellForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == txtCert) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            drop->acceptProposedAction();
            emit certificateDropped(drop->mimeData());
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
