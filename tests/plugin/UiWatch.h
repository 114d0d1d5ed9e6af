#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

// The plug-in's StartUp and its message boxes return only once their window has closed, so tests act on
// those windows from a timer that runs inside the event loop that shows them.
namespace ui {

// Calls `action` once with the first visible top-level widget named `objectName`. Should none appear within
// ten seconds, every window is closed so that the modal loops end and the test can report what it missed.
void whenShown(const QString& objectName, std::function<void(QWidget*)> action);

// The visible top-level widgets named `objectName`.
QList<QWidget*> shownWindows(const QString& objectName);
// Closes whatever top-level window is still open, so that one failed case does not spill into the next;
// answers the names of those it closed.
QStringList closeLeftOpenWindows();

// The controls of the plug-in's window as a host's user meets them.
QString urlText(QWidget* form); // line breaks as the box shows them (LF)
// The top-level widget that `form` shows over (its window's transient parent); null when none.
QWidget* ownerOf(QWidget* form);
void setUrlText(QWidget* form, const QString& text);
void pressDone(QWidget* form);
// Closes the window unless it has closed already.
void closeIfOpen(QWidget* form);

// While it exists, closes every window named `objectName` as soon as it shows, and counts them: a guard
// for calls that must show nothing and would otherwise wait for a window nobody closes.
class WindowCloser
{
public:
    explicit WindowCloser(const QString& objectName);
    int closed = 0;

private:
    QTimer timer_;
};

// A message box as the user saw it, with what else was true at that moment.
struct ShownMessage
{
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString clipboard; // the clipboard's text while the box was open
    bool windowOpen = false; // whether the plug-in's window was open behind it

    bool operator==(const ShownMessage&) const = default;
};
// For Qt Test's failure output.
char* toString(const ShownMessage& message);

// While it exists, answers every message box that opens: records it and presses OK.
class MessageAnswerer
{
public:
    MessageAnswerer();
    QList<ShownMessage> shown;

private:
    QTimer timer_;
};

} // namespace ui
