#include "ResponsiveWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <memory>

void runWhileHandlingEvents(const std::function<void()>& work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) {
        work();
        return;
    }
    const std::unique_ptr<QThread> worker(QThread::create(work));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    loop.exec();
    // The loop also ends when the application quits: the work still has to end before its data goes.
    worker->wait();
}
