#pragma once

#include "platform/TunnelStopping.h"
#include "tunnel/TunnelRecord.h"

#include <QList>
#include <QWidget>

#include <chrono>

class QFileSystemWatcher;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace platform {
class Clipboard;
class MessageBoxes;
} // namespace platform

// What the window of running tunnels works with; the programs pass the real ones, tests their own.
struct RunningTunnelsServices
{
    tunnel::TunnelRecord& record;
    platform::Clipboard& clipboard;
    platform::MessageBoxes& messages;
};

// A small window of our own that lists the running tunnels of the record and stops them as
// `Dravel --stop` does. It follows the record: at once when an entry file changes, and every few
// seconds for tunnels that ended without a word (their entries go when the record is read).
class RunningTunnels : public QWidget
{
    Q_OBJECT

public:
    enum Column { PortColumn, TargetColumn, CertificateColumn, SinceColumn, ServerColumn };

    // With `owner`, the window belongs to it (and stays usable over its modal window); it goes when closed.
    explicit RunningTunnels(RunningTunnelsServices services, QWidget* owner = nullptr);

    // Reads the record again and shows what runs, keeping the selection of the ports still listed.
    void refresh();
    // How often the record is read when nothing in its folder changed.
    void setSlowRefresh(std::chrono::milliseconds interval);
    // How long a stopped tunnel may take to end after TERM.
    void setStopGrace(std::chrono::milliseconds grace) { grace_ = grace; }

    // The state of a tunnel's server certificate as the list shows it; empty when unknown.
    static QString serverState(const tunnel::TunnelEntry& entry);

    QTreeWidget* const lstTunnels;
    QLabel* const lblStatus;
    QPushButton* const cmdCopy;
    QPushButton* const cmdStop;
    QPushButton* const cmdStopAll;

private:
    void copyAddress();
    void stopSelected();
    void stopAll();
    void stop(const QList<tunnel::TunnelEntry>& entries);
    void watchFolder();
    void updateButtons();
    QList<tunnel::TunnelEntry> selectedEntries() const;

    RunningTunnelsServices services_;
    QList<tunnel::TunnelEntry> shown_; // the entries of the rows, in their order
    QFileSystemWatcher* const watcher_;
    QTimer* const changed_; // gathers the several changes of one write into one read
    QTimer* const slow_;
    std::chrono::milliseconds grace_ = platform::tunnelStopGrace;
};
