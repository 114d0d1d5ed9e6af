/*
 * Finds the application's top-level windows by object name or type and works them as a user would,
 * mostly from timers that poll every 10 ms. A tick is handled by whichever event loop is running,
 * a modal window's nested one included, so code here acts while the call that opened the window
 * still waits. whenShown acts once and drops its timer, while the two classes poll until they are
 * destroyed. A QApplication must exist first.
 */
#include "UiWatch.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>

namespace ui {

namespace {

constexpr int pollMs = 10;
constexpr int patienceMs = 10000;

} // namespace

QList<QWidget*> shownWindows(const QString& objectName)
{
    QList<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->objectName() == objectName)
            found.append(widget);
    return found;
}

QStringList closeLeftOpenWindows()
{
    // Windows already given to deleteLater are destroyed first, so that they are not reported as
    // left open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList names;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible())
            continue;
        names << widget->objectName();
        widget->close();
    }
    // Closing can itself post a deletion; delivering it now keeps the widget out of the next case.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return names;
}

void whenShown(const QString& objectName, std::function<void(QWidget*)> action)
{
    // The application owns the timer, since it has to outlive this call.
    auto* timer = new QTimer(qApp);
    timer->setInterval(pollMs);
    const QDeadlineTimer deadline(patienceMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, objectName, action, deadline] {
        const QList<QWidget*> found = shownWindows(objectName);
        // A window found on a tick after the deadline still gets its action; only an empty result
        // then counts as a failure.
        if (found.isEmpty() && !deadline.hasExpired())
            return;
        // Stopped before the action runs, because the action may enter a nested event loop, where
        // further ticks would run it again.
        timer->stop();
        timer->deleteLater();
        if (found.isEmpty()) {
            qWarning("No window named %s appeared", qPrintable(objectName));
            QApplication::closeAllWindows();
            return;
        }
        action(found.first());
    });
    timer->start();
}

QWidget* ownerOf(QWidget* form)
{
    const QWindow* owner = form->windowHandle() ? form->windowHandle()->transientParent() : nullptr;
    // Without the test of `owner`, a null owner would match a top-level widget that has no window
    // handle yet.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (owner && widget->windowHandle() == owner)
            return widget;
    return nullptr;
}

QString urlText(QWidget* form)
{
    return form->findChild<QPlainTextEdit*>(QStringLiteral("txtUrl"))->toPlainText();
}

void setUrlText(QWidget* form, const QString& text)
{
    form->findChild<QPlainTextEdit*>(QStringLiteral("txtUrl"))->setPlainText(text);
}

void pressDone(QWidget* form)
{
    // click() runs the connected slots directly, so this returns only when they have finished,
    // including any message box they show.
    form->findChild<QPushButton*>(QStringLiteral("cmdDone"))->click();
}

void closeIfOpen(QWidget* form)
{
    // `form` must still exist: a hidden window is fine, a deleted one is not.
    if (form->isVisible())
        form->close();
}

WindowCloser::WindowCloser(const QString& objectName)
{
    timer_.setInterval(pollMs);
    QObject::connect(&timer_, &QTimer::timeout, [this, objectName] {
        for (QWidget* window : shownWindows(objectName)) {
            // Counts close requests: a window still visible on the next tick is counted again.
            ++closed;
            window->close();
        }
    });
    timer_.start();
}

char* toString(const ShownMessage& message)
{
    const QString text = QStringLiteral("{text \"%1\", icon %2, title \"%3\", clipboard \"%4\", window %5}")
                             .arg(message.text)
                             .arg(int(message.icon))
                             .arg(message.title, message.clipboard,
                                  message.windowOpen ? QStringLiteral("open") : QStringLiteral("closed"));
    // Qt Test releases the text with delete[], which matches qstrdup's allocation.
    return qstrdup(text.toUtf8().constData());
}

MessageAnswerer::MessageAnswerer()
{
    timer_.setInterval(pollMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            // Recorded before the answer, while the box is still open. Pressing OK hides it, so
            // the next tick does not record it twice.
            shown.append({box->text(), box->icon(), box->windowTitle(), QGuiApplication::clipboard()->text(),
                          !shownWindows(QStringLiteral("frmStunnelShell")).isEmpty()});
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->close();
        }
    });
    timer_.start();
}

} // namespace ui
