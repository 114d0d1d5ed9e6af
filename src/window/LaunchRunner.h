#pragma once

#include "tunnel/TunnelLauncher.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

namespace tunnel {
class ProbeSocket;
}

// Runs the window's launches on a thread of their own that lives as long as the window, so that the
// target check, the start, the wait for the listener and the stops of a failed launch never hold up
// the user-interface thread. One launch at a time.
class LaunchRunner : public QObject
{
    Q_OBJECT

public:
    // The services are used on the runner's thread while a launch runs; it has a probe of its own.
    LaunchRunner(tunnel::Reachability& reachability, tunnel::TunnelStarter& tunnels, tunnel::TunnelRecord& record,
                 tunnel::StartedBy startedBy);
    // Abandons a launch under way and waits for its thread to end.
    ~LaunchRunner() override;

    // Runs the launch on the runner's thread and returns its result. Meanwhile the events of the
    // calling thread go on being handled (the window repaints and answers the window manager), so
    // the caller must expect anything to happen, its window closing included.
    tunnel::LaunchResult run(const tunnel::TunnelRequest& request);

    // Has the runner's thread read ahead what the first target check needs, unless a launch gets there
    // first. Returns at once.
    void prepare();

    // True from the start of run() until it returns.
    bool running() const { return running_; }

    // The launch under way is no longer wanted: it starts nothing more, and a tunnel that came up
    // meanwhile is stopped again. Harmless when none runs.
    void abandon();

private:
    struct Pending;

    tunnel::Reachability& reachability_;
    std::unique_ptr<tunnel::ProbeSocket> probe_;
    tunnel::TunnelLauncher launcher_;
    QThread thread_;
    QObject* worker_; // lives on thread_, deleted once it has ended
    std::shared_ptr<std::atomic<bool>> wanted_;
    bool running_ = false;
};
