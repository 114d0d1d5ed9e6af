/*
 * Carries each launch to a worker thread as a queued call and brings its result back through a
 * shared Pending. The calling thread runs a nested event loop meanwhile, and a flag shared with
 * the launcher tells whether the tunnel is still wanted.
 */
#include "LaunchRunner.h"

#include "platform/LaunchEnvironment.h"
#include "platform/TunnelServices.h"

#include <QEventLoop>

#include <condition_variable>
#include <mutex>

// The mutex guards `ended` and `result`. Both threads share ownership, since the worker still has
// to release the mutex when the caller may already have returned.
struct LaunchRunner::Pending
{
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    tunnel::LaunchResult result;
};

LaunchRunner::LaunchRunner(tunnel::Reachability& reachability, tunnel::TunnelStarter& tunnels,
                           tunnel::TunnelRecord& record, tunnel::StartedBy startedBy)
    : reachability_(reachability)
    , probe_(platform::makeProbeSocket())
    , launcher_(platform::launcherServices(reachability, tunnels, record, *probe_, startedBy))
    , worker_(new QObject)
{
    thread_.setObjectName(QStringLiteral("tunnel launch"));
    // Calls queued to this object run on the thread it lives in; moveToThread() needs it to have
    // no parent.
    worker_->moveToThread(&thread_);
    thread_.start();
}

LaunchRunner::~LaunchRunner()
{
    // Order matters: the launch is told to give up, the thread ends after its present call, and
    // only then can the worker be deleted from here.
    abandon();
    thread_.quit();
    thread_.wait();
    delete worker_;
}

void LaunchRunner::abandon()
{
    if (wanted_)
        wanted_->store(false);
}

void LaunchRunner::prepare()
{
    QMetaObject::invokeMethod(
        worker_, [this] { reachability_.prepare(); }, Qt::QueuedConnection);
}

tunnel::LaunchResult LaunchRunner::run(const tunnel::TunnelRequest& request)
{
    // The nested event loop below can lead back here before the first launch has ended.
    if (running_)
        return {false, tr("Another tunnel is being started"), {}, std::nullopt, 0, {}};
    running_ = true;
    // A fresh flag for each launch, so an earlier abandon() cannot cancel this one.
    const auto wanted = std::make_shared<std::atomic<bool>>(true);
    wanted_ = wanted;
    const auto pending = std::make_shared<Pending>();

    QEventLoop loop;
    QEventLoop* const waiting = &loop;
    QMetaObject::invokeMethod(
        worker_,
        [this, request, wanted, pending, waiting] {
            tunnel::LaunchResult result = launcher_.launch(request, [&wanted] { return wanted->load(); });
            const std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
            pending->ended = true;
            // Under the lock: the loop goes only once the caller has seen the end, and a quit that
            // arrives after that is dropped with it.
            QMetaObject::invokeMethod(
                waiting, [waiting] { waiting->quit(); }, Qt::QueuedConnection);
            pending->done.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(pending->mutex);
    if (!pending->ended) {
        // Released while the loop runs, or the worker could never store its result.
        lock.unlock();
        loop.exec();
        lock.lock();
    }
    if (!pending->ended) {
        // The loop ended from outside: the application is quitting, and nobody wants the tunnel.
        wanted->store(false);
        pending->done.wait(lock, [&pending] { return pending->ended; });
    }
    running_ = false;
    return pending->result;
}
