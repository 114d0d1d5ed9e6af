/*
 * Builds the controls of one tunnel window and turns what the user does with them into signals;
 * starting tunnels and checking certificates is left to the receivers. The constructor creates
 * each control at a fixed place, then names, styles and describes it. After that the owner works
 * on the public controls directly, or through the text methods, which convert line breaks between
 * the box's LF and the caller's CR LF. Closing, Esc and the certificate box's events leave as
 * signals, the last by way of an event filter.
 */
#include "ShellForm.h"

#include "UrlBox.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>

namespace {

constexpr int twipsPerPixel = 15;

// Integer division drops any remainder, so measures should be multiples of 15: twips(6720, 3000,
// 1215, 375) gives a box of 81 by 25 pixels at (448, 200).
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

// Hands the control back with its own type, so a const pointer member can be created and
// positioned in one initializer.
template <typename Control> Control* place(Control* control, const QRect& geometry)
{
    control->setGeometry(geometry);
    return control;
}

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(const QColor& colour)
{
    // Undoes the gamma curve of a channel in 0 to 1, so that the weighted sum below runs from 0
    // for black to 1 for white.
    auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The order of the colours does not matter: the lighter one is always divided by the darker. Equal
// colours give 1, black on white gives 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A disabled URL box carries the start-up problems: its text keeps the normal colour, on the disabled
// background while that still reads at 4.5:1, else on the normal one.
void keepReadableWhenDisabled(QWidget* box)
{
    constexpr double readable = 4.5;
    QPalette palette = box->palette();
    QColor text = palette.color(QPalette::Active, QPalette::Text);
    QColor base = palette.color(QPalette::Disabled, QPalette::Base);
    if (contrast(text, base) < readable)
        base = palette.color(QPalette::Active, QPalette::Base);
    // The last resort, when the normal background fails as well. Either side of 0.18 stays above
    // 4.5: at that luminance black text gives 0.23 / 0.05 = 4.6 and white text 1.05 / 0.23, about
    // 4.57.
    if (contrast(text, base) < readable)
        text = luminance(base) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    // Only the disabled colours are replaced, so the box looks as usual while it is enabled.
    palette.setColor(QPalette::Disabled, QPalette::Text, text);
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    box->setPalette(palette);
}

// The program's window icon, at the sizes it was built with (each file is named by its size, "16.png").
// The window system is sent every size at once, so each is decoded now; as PNG, without asking the image
// plugins, which a format left to guess would load one by one.
QIcon programIcon()
{
    QIcon icon;
    const QDir sizes(QStringLiteral(":/window-icon"));
    for (const QString& file : sizes.entryList(QDir::Files)) {
        QImageReader reader(sizes.filePath(file), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        // An image that cannot be decoded is left out and the other sizes still serve; with none
        // at all the icon stays null.
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Gives assistive technology a name and an explanation, which the two text boxes and the "?"
// button do not show by themselves.
template <typename Control> void describe(Control* control, const QString& name, const QString& description)
{
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
}

} // namespace

// The control pointers are const, so each must be set in this list. All have the window as parent,
// which deletes them with itself.
ShellForm::ShellForm()
    : QWidget(nullptr, Qt::Window)
    , txtUrl(place(new UrlBox(this), twips(0, 0, 7935, 2895)))
    , cmdDone(place(new QPushButton(tr("Done"), this), twips(6720, 3000, 1215, 375)))
    , lblFreeport(place(new QLabel(tr("Stunnel will listen on port :"), this), twips(0, 3000, 3855, 375)))
    , cmdHelp(place(new QPushButton(tr("?"), this), twips(6120, 3000, 495, 375)))
    , chkClientCert(place(new QCheckBox(tr("Use Specific Client Cert"), this), twips(0, 3480, 3495, 375)))
    , txtCert(place(new QLineEdit(this), twips(2760, 3480, 5175, 375)))
    , chkSaveCmdLine(place(new QCheckBox(tr("Save cmdLine"), this), twips(4320, 3000, 1695, 375)))
    , actVerifyServer(new QAction(tr("Verify the server certificate"), this))
    , actRunningTunnels(new QAction(tr("Running tunnels..."), this))
{
    setObjectName(QStringLiteral("frmStunnelShell"));
    setWindowTitle(tr("Enter the HTTPS URL you would like to Kestrom"));
    setWindowIcon(programIcon());
    // No layout manages the controls: they keep their places and sizes when the window is resized.
    resize(7995 / twipsPerPixel, 3915 / twipsPerPixel);

    txtUrl->setObjectName(QStringLiteral("txtUrl"));
    txtUrl->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtUrl->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtUrl->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Otherwise Tab would type a tab character into the address, and the keyboard could not leave
    // the box with it.
    txtUrl->setTabChangesFocus(true);
    keepReadableWhenDisabled(txtUrl);

    // Plain buttons: Enter in the URL box is a new line; Esc closes the window (keyPressEvent).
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
    txtCert->setToolTip(tr("Drag and drop the pem file here (location will be saved)"));
    QPalette inactive = txtCert->palette();
    // The box takes the window's background colour, as a sign that nothing can be typed into it.
    inactive.setColor(QPalette::Base, inactive.color(QPalette::Window));
    txtCert->setPalette(inactive);
    // A read-only line edit turns drops away by itself; every drop must reach our handler.
    txtCert->setAcceptDrops(true);
    // Without this, eventFilter would see none of the box's events, and drops, double-clicks and
    // Enter would not become signals.
    txtCert->installEventFilter(this);
    // The keyboard's way to a certificate, beside the drop.
    auto* choose = new QAction(tr("Choose certificate..."), txtCert);
    auto* clear = new QAction(tr("Clear"), txtCert);
    choose->setObjectName(QStringLiteral("actChooseCertificate"));
    clear->setObjectName(QStringLiteral("actClearCertificate"));
    // Signal to signal: the menu entry, the double-click and the keys all reach the owner as the
    // same request.
    connect(choose, &QAction::triggered, this, &ShellForm::certificateChooserWanted);
    connect(clear, &QAction::triggered, this, &ShellForm::certificateClearWanted);
    txtCert->addAction(choose);
    txtCert->addAction(clear);
    // The box shows its two actions in place of the usual edit menu of a line edit.
    txtCert->setContextMenuPolicy(Qt::ActionsContextMenu);

    describe(txtUrl, tr("HTTPS address"),
             tr("The address to reach, for example https://host:8443/path; line breaks are ignored. "
                "Problems found at start-up are shown here."));
    describe(cmdDone, tr("Done"), tr("Starts the tunnel, hands on its local address and closes the window"));
    describe(lblFreeport, tr("Listening port"), tr("The local port on which the tunnel will listen"));
    describe(cmdHelp, tr("Help"), tr("Opens the help file"));
    describe(chkClientCert, tr("Use Specific Client Cert"),
             tr("Presents the client certificate shown beside it to the server"));
    describe(txtCert, tr("Client certificate"),
             tr("The client certificate file; drag and drop a .pem file here, or double-click or press Enter to "
                "choose one (location will be saved)"));
    describe(chkSaveCmdLine, tr("Save cmdLine"),
             tr("Also writes the command that starts the tunnel to stunnel.sh, to run again with sh"));

    // Beside the designed controls, in the context menu of the window and of its buttons and labels.
    actVerifyServer->setObjectName(QStringLiteral("actVerifyServer"));
    actVerifyServer->setCheckable(true);
    actVerifyServer->setToolTip(tr("Starts a tunnel only to a server whose certificate verifies for the host name "
                                   "against the system's trust store, and the tunnel then accepts only that "
                                   "certificate"));
    setContextMenuPolicy(Qt::ActionsContextMenu);
    addAction(actVerifyServer);
    actRunningTunnels->setObjectName(QStringLiteral("actRunningTunnels"));
    actRunningTunnels->setToolTip(tr("Lists the running tunnels, to copy their addresses or stop them"));
    addAction(actRunningTunnels);

    // Each call puts its second control after its first, so the pairs must stay in this order to
    // form one chain.
    setTabOrder(txtUrl, cmdDone);
    setTabOrder(cmdDone, cmdHelp);
    setTabOrder(cmdHelp, chkClientCert);
    setTabOrder(chkClientCert, txtCert);
    setTabOrder(txtCert, chkSaveCmdLine);
}

QString ShellForm::urlText() const
{
    QString text = txtUrl->toPlainText();
    // The box separates lines with a bare LF, so "a", LF, "b" comes out as "a", CR LF, "b".
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

void ShellForm::setUrlText(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    txtUrl->setPlainText(shown);
}

// Writes the whole label anew, so a second call replaces the earlier port instead of adding to it.
void ShellForm::showListenPort(int32_t port)
{
    lblFreeport->setText(tr("Stunnel will listen on port :") + QString::number(port));
}

void ShellForm::focusFirstControl()
{
    // A disabled widget cannot take the keyboard focus, so the window would otherwise open without
    // a usable one.
    if (txtUrl->isEnabled())
        txtUrl->setFocus(Qt::OtherFocusReason);
    else
        cmdHelp->setFocus(Qt::OtherFocusReason);
}

void ShellForm::closeEvent(QCloseEvent* event)
{
    // Accepted before the signal goes out; receivers are not given the event, so they cannot
    // refuse the closing.
    event->accept();
    emit unloading();
}

void ShellForm::keyPressEvent(QKeyEvent* event)
{
    // Keys arrive here when the focused control has not used them. Esc together with a modifier
    // goes on to the base class, and plain Esc only emits the signal: closing is up to the
    // receiver.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit escapePressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Returning true keeps the event from the certificate box; whatever leaves the switch by break is
// handled by the box as usual, Tab included.
bool ShellForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == txtCert) {
        switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            emit certificateChooserWanted();
            return true;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Return is the key of the main block, Enter the one of the keypad.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                emit certificateChooserWanted();
                return true;
            }
            break;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove:
            // Any drag is accepted, whatever it carries, so that a wrong file still arrives as a
            // drop and can be answered with a message. The cast fits both cases, since the enter
            // event derives from the move event.
            static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            drop->acceptProposedAction();
            // The data belongs to the drop event, so receivers must read it during the signal and
            // not keep the pointer.
            emit certificateDropped(drop->mimeData());
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
