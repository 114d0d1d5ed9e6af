/*
 * Builds the host's main window and drives plug-ins by calling their methods by name.
 * connectPlugin creates a plug-in and passes it hostObject_ through SetHost. While that call runs,
 * connecting_ names the plug-in, so that addPluginEntry can tie a new menu entry to it. Triggering
 * the entry later leads to startPlugin, which calls StartUp and reports the result in the status
 * bar.
 */
#include "HostWindow.h"

#include "HostObject.h"
#include "platform/automation/ComponentCreation.h"
#include "platform/automation/Object.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>
#include <QVBoxLayout>

#include <array>

using namespace automation;

HostWindow::HostWindow(const QString& url, bool answerAs14)
    : txtUrl(new QLineEdit(url))
    , mnuPlugins(new QMenu(QStringLiteral("&Plugins"), this))
    , actAnswerAs14(new QAction(QStringLiteral("Answer as version 1.4"), this))
    , hostObject_(ObjectRef::adopt(new HostObject(this)))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Morvid - example host"));
    resize(760, 240);

    txtUrl->setObjectName(QStringLiteral("txtUrl"));
    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("URL:")));
    row->addWidget(txtUrl, 1);
    auto* layout = new QVBoxLayout(central);
    layout->addLayout(row);
    layout->addWidget(
        new QLabel(QStringLiteral("Plugins -> Stunnel Kestrom opens the plug-in's window with this URL.")));
    layout->addStretch(1);
    setCentralWidget(central);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* quit = file->addAction(QStringLiteral("&Quit"), qApp, &QApplication::quit);
    quit->setShortcut(QKeySequence::Quit);
    menuBar()->addMenu(mnuPlugins);

    // Disabled placeholder for the empty menu; addPluginEntry finds it again by its object name,
    // so the two names must match.
    QAction* none = mnuPlugins->addAction(QStringLiteral("(no plug-in registered)"));
    none->setObjectName(QStringLiteral("mnuNoPlugin"));
    none->setEnabled(false);

    // A plug-in asks once, when it connects: the switch counts for plug-ins connected after it changes.
    actAnswerAs14->setCheckable(true);
    actAnswerAs14->setChecked(answerAs14);
    actAnswerAs14->setObjectName(QStringLiteral("actAnswerAs14"));
    menuBar()->addMenu(QStringLiteral("&Options"))->addAction(actAnswerAs14);

    statusBar()->showMessage(QStringLiteral("No plug-in connected"));
}

void HostWindow::connectPlugin(const QString& className)
{
    // A plug-in that can't be created leaves only a status message behind: nothing is stored and
    // SetHost isn't called.
    auto created = createObject(className);
    if (!created.ok()) {
        statusBar()->showMessage(QStringLiteral("%1: %2").arg(className, created.failure().description));
        return;
    }
    // Stored before SetHost runs, so the window keeps its reference even when that call fails.
    plugins_.push_back(created.value());
    // Must be set before the call, because entries registered during SetHost copy it, and is
    // cleared right after it on success and failure alike. An entry added later then can't be tied
    // to the wrong plug-in.
    connecting_ = created.value();
    std::array<Value, 1> host{Value::fromObject(hostObject_)};
    const auto connected = callByName(connecting_, QStringLiteral("SetHost"), CallKind::Method, host);
    connecting_ = ObjectRef();
    if (!connected.ok()) {
        statusBar()->showMessage(
            QStringLiteral("SetHost of %1 failed: %2").arg(className, connected.failure().description));
        return;
    }
    statusBar()->showMessage(QStringLiteral("%1 connected (host answered as version %2)")
                                 .arg(className, answersAs14() ? QStringLiteral("1.4") : QStringLiteral("1.36")));
}

void HostWindow::addPluginEntry(const QString& caption)
{
    // removeAction takes the placeholder out of the menu without deleting it. It remains a child
    // of the menu, so later calls find it again and the removal then changes nothing.
    if (QAction* none = mnuPlugins->findChild<QAction*>(QStringLiteral("mnuNoPlugin")))
        mnuPlugins->removeAction(none);
    QAction* entry = mnuPlugins->addAction(caption);
    const ObjectRef plugin = connecting_; // null when RegisterPlugin comes from outside SetHost: nothing to start
    // The lambda holds its own copy of the reference, since connecting_ is cleared once SetHost
    // returns. With this window as context, the connection ends when the window is destroyed.
    connect(entry, &QAction::triggered, this, [this, plugin, caption] { startPlugin(plugin, caption); });
}

bool HostWindow::answersAs14() const
{
    return actAnswerAs14->isChecked();
}

QString HostWindow::url() const
{
    return txtUrl->text();
}

void HostWindow::startPlugin(const ObjectRef& plugin, const QString& caption)
{
    // The plug-in's window runs events until it closes: this window may be deleted meanwhile.
    const QPointer<HostWindow> self(this);
    std::array<Value, 1> open{Value::fromInt16(0)};
    const auto started = callByName(plugin, QStringLiteral("StartUp"), CallKind::Method, open);
    // The guard turns null if the window was deleted during StartUp; the status bar is gone then
    // too, so nothing of this object may be touched.
    if (!self)
        return;
    statusBar()->showMessage(started.ok() ? QStringLiteral("%1 closed").arg(caption)
                                          : QStringLiteral("%1: %2").arg(caption, started.failure().description));
}
