/*
 * Lists the recorded tunnels that still run and lets the user copy an address or stop them. Every
 * update goes through refresh(), which reads the record anew; it is called by a folder watcher
 * through a short timer, by a slow timer, and after a stop. The entries on display are kept in
 * `shown_` in the order of the rows, and selectedEntries() relies on that to turn selected rows
 * back into entries.
 */
#include "RunningTunnels.h"

#include "platform/Clipboard.h"
#include "platform/MessageBoxes.h"
#include "platform/TunnelServices.h"

#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Catches what the folder watcher cannot see: a tunnel that ends by itself changes no file until
// the next read drops its entry.
constexpr std::chrono::milliseconds slowRefresh(5000);

// Names a tunnel inside a longer message, for example "the tunnel on port 1044 to example.org:443
// (process 4321)".
QString described(const tunnel::TunnelEntry& entry)
{
    return RunningTunnels::tr("the tunnel on port %1 to %2:%3 (process %4)")
        .arg(entry.listenPort)
        .arg(entry.targetHost)
        .arg(entry.targetPort)
        .arg(entry.listener.pid);
}

} // namespace

RunningTunnels::RunningTunnels(RunningTunnelsServices services, QWidget* owner)
    : QWidget(owner, Qt::Window)
    , lstTunnels(new QTreeWidget(this))
    , lblStatus(new QLabel(this))
    , cmdCopy(new QPushButton(tr("Copy address"), this))
    , cmdStop(new QPushButton(tr("Stop"), this))
    , cmdStopAll(new QPushButton(tr("Stop all"), this))
    , services_(services)
    , watcher_(new QFileSystemWatcher(this))
    , changed_(new QTimer(this))
    , slow_(new QTimer(this))
{
    setObjectName(QStringLiteral("runningTunnels"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Running tunnels"));
    resize(720, 300);

    lstTunnels->setObjectName(QStringLiteral("lstTunnels"));
    lstTunnels->setHeaderLabels({tr("Port"), tr("Target"), tr("Certificate"), tr("Since"), tr("Server certificate")});
    lstTunnels->setRootIsDecorated(false);
    lstTunnels->setItemsExpandable(false);
    // Several rows can be selected to stop them together; copying needs exactly one.
    lstTunnels->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstTunnels->setAllColumnsShowFocus(true);
    lstTunnels->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lstTunnels->setAccessibleName(tr("Running tunnels"));
    lstTunnels->setAccessibleDescription(tr("The tunnels that Dravel and Ostrand started and that still run"));

    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    cmdCopy->setObjectName(QStringLiteral("cmdCopy"));
    cmdCopy->setAccessibleDescription(tr("Puts the local address of the selected tunnel on the clipboard"));
    cmdStop->setObjectName(QStringLiteral("cmdStop"));
    cmdStop->setAccessibleDescription(tr("Stops the selected tunnels"));
    cmdStopAll->setObjectName(QStringLiteral("cmdStopAll"));
    cmdStopAll->setAccessibleDescription(tr("Stops every running tunnel"));
    for (QPushButton* button : {cmdCopy, cmdStop, cmdStopAll})
        button->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblStatus, 1);
    buttons->addWidget(cmdCopy);
    buttons->addWidget(cmdStop);
    buttons->addWidget(cmdStopAll);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lstTunnels);
    layout->addLayout(buttons);

    connect(cmdCopy, &QPushButton::clicked, this, &RunningTunnels::copyAddress);
    connect(cmdStop, &QPushButton::clicked, this, &RunningTunnels::stopSelected);
    connect(cmdStopAll, &QPushButton::clicked, this, &RunningTunnels::stopAll);
    connect(lstTunnels, &QTreeWidget::itemSelectionChanged, this, &RunningTunnels::updateButtons);
    connect(lstTunnels, &QTreeWidget::itemActivated, this, &RunningTunnels::copyAddress);
    auto* closing = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(closing, &QShortcut::activated, this, &QWidget::close);

    // Each change in the folder starts the timer again, so a burst gives one refresh, 100 ms after
    // its last change: changes at 0, 40 and 90 ms lead to one at 190 ms. A read that drops ended
    // entries changes the folder itself and so may cause one more refresh.
    changed_->setSingleShot(true);
    changed_->setInterval(100);
    connect(changed_, &QTimer::timeout, this, &RunningTunnels::refresh);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, changed_, qOverload<>(&QTimer::start));
    slow_->setInterval(slowRefresh);
    connect(slow_, &QTimer::timeout, this, &RunningTunnels::refresh);
    slow_->start();
    // Fills the list at once, starts the folder watch and sets the buttons, without waiting for a
    // timer.
    refresh();
}

// Restarts the slow timer with the new interval, counted from now; the folder watch goes on as
// before.
void RunningTunnels::setSlowRefresh(std::chrono::milliseconds interval)
{
    slow_->start(interval);
}

// Empty when no check result was recorded; otherwise the verdict, with the problem when it failed.
// "Pinned" is added only for a verified server whose certificate was kept for the tunnel.
QString RunningTunnels::serverState(const tunnel::TunnelEntry& entry)
{
    if (!entry.server)
        return {};
    if (!entry.server->verified)
        return tr("not verified (%1)").arg(entry.server->problem);
    return entry.pinnedCertificate.isEmpty() ? tr("verified") : tr("verified, pinned");
}

void RunningTunnels::refresh()
{
    // Before the read, so that a change made after the read is still reported by the watcher.
    watchFolder();
    const tunnel::TunnelRecordRead read = services_.record.read();
    // The selection is remembered by port, since rows move when entries come and go, and the
    // record keeps one entry per port. It has to be taken before `shown_` and the rows are
    // replaced.
    QSet<int32_t> selected;
    for (const tunnel::TunnelEntry& entry : selectedEntries())
        selected.insert(entry.listenPort);

    // Rebuilt only when something changed, so that a slow refresh leaves the user's scrolling alone.
    if (read.running != shown_) {
        // The rows below are made in exactly this order, which selectedEntries() depends on.
        shown_ = read.running;
        lstTunnels->clear();
        for (const tunnel::TunnelEntry& entry : std::as_const(shown_)) {
            // Given the list as its parent, the item is appended to it and owned by it; clear()
            // deletes it.
            auto* item = new QTreeWidgetItem(lstTunnels);
            item->setText(PortColumn, QString::number(entry.listenPort));
            item->setTextAlignment(PortColumn, Qt::AlignRight | Qt::AlignVCenter);
            item->setText(TargetColumn, QStringLiteral("%1:%2").arg(entry.targetHost).arg(entry.targetPort));
            item->setText(CertificateColumn, entry.certificate.isEmpty() ? tr("none") : entry.certificate);
            item->setText(SinceColumn, QLocale().toString(entry.started.toLocalTime(), QLocale::ShortFormat));
            item->setText(ServerColumn, serverState(entry));
            if (entry.server)
                item->setToolTip(ServerColumn, entry.server->subject);
            item->setSelected(selected.contains(entry.listenPort));
        }
    }
    // An error takes the place of "No tunnel is running.", because an empty list after a failed
    // read does not tell whether tunnels run.
    QStringList status;
    if (!read.error.isEmpty())
        status.append(read.error);
    else if (shown_.isEmpty())
        status.append(tr("No tunnel is running."));
    // Warnings come on top of either, one line for each skipped entry, even when other tunnels are
    // listed.
    status.append(read.warnings);
    lblStatus->setText(status.join(QLatin1Char('\n')));
    updateButtons();
}

// Tried at each refresh until a folder is watched. The watcher forgets a folder that is deleted,
// so the next refresh tries to add it again.
void RunningTunnels::watchFolder()
{
    if (!watcher_->directories().isEmpty())
        return;
    // Made on first use by the record; a folder that cannot be used is said by the read.
    const tunnel::RecordFolder folder = platform::tunnelRecordFolder();
    if (folder.error.isEmpty())
        watcher_->addPath(folder.path);
}

// Stopping all depends on the entries shown and not on the selection, so refresh() calls this
// after it has set `shown_`.
void RunningTunnels::updateButtons()
{
    const qsizetype selected = lstTunnels->selectedItems().size();
    cmdCopy->setEnabled(selected == 1);
    cmdStop->setEnabled(selected > 0);
    cmdStopAll->setEnabled(!shown_.isEmpty());
}

QList<tunnel::TunnelEntry> RunningTunnels::selectedEntries() const
{
    QList<tunnel::TunnelEntry> entries;
    // Bounded by both counts: while refresh() rebuilds the list, selection signals may arrive when
    // there are fewer rows than entries.
    for (int row = 0; row < lstTunnels->topLevelItemCount() && row < shown_.size(); ++row)
        if (lstTunnels->topLevelItem(row)->isSelected())
            entries.append(shown_[row]);
    return entries;
}

void RunningTunnels::copyAddress()
{
    const QList<tunnel::TunnelEntry> entries = selectedEntries();
    // Checked here too, since activating a row comes past the button and its enabled state.
    if (entries.size() != 1)
        return;
    services_.clipboard.clear();
    services_.clipboard.setText(QStringLiteral("http://127.0.0.1:%1/").arg(entries.first().listenPort));
}

void RunningTunnels::stopSelected()
{
    stop(selectedEntries());
}

void RunningTunnels::stopAll()
{
    // What runs now, not what the list showed a moment ago.
    const tunnel::TunnelRecordRead read = services_.record.read();
    // After a failed read the list is empty, and stop() then does nothing.
    stop(read.running);
}

void RunningTunnels::stop(const QList<tunnel::TunnelEntry>& entries)
{
    if (entries.isEmpty())
        return;
    QStringList notTunnels;
    QStringList failures;
    // Only these two outcomes are reported; a tunnel that was stopped shows by leaving the list.
    for (const platform::TunnelStop& stop : platform::stopRecordedTunnels(services_.record, entries, grace_)) {
        if (stop.outcome == platform::TunnelStop::Outcome::NotATunnel)
            notTunnels.append(tr("Port %1: the recorded process is not a tunnel of Dravel; nothing was stopped.")
                                  .arg(stop.entry.listenPort));
        else if (stop.outcome == platform::TunnelStop::Outcome::Failed)
            failures.append(tr("Could not stop %1: %2").arg(described(stop.entry), stop.error));
    }
    // Before the message, so that the list already shows what is left when the user reads it.
    refresh();
    const QStringList lines = notTunnels + failures;
    if (!lines.isEmpty())
        services_.messages.show({lines.join(QStringLiteral("\r\n")), platform::MessageIcon::Warning, windowTitle()},
                                this);
}
