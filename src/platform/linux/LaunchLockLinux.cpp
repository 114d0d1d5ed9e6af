#include "platform/TunnelServices.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// The descriptor holds the lock; the kernel releases it when the descriptor closes, also when the
// process ends, so a launch that crashed never blocks the next.
class HeldLock
{
public:
    explicit HeldLock(int fd)
        : fd_(fd)
    {
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { ::close(fd_); }

private:
    int fd_;
};

} // namespace

std::shared_ptr<void> lockLaunches(std::chrono::milliseconds bound)
{
    const tunnel::RecordFolder folder = tunnelRecordFolder();
    if (!folder.error.isEmpty())
        return nullptr;
    const QByteArray path = QFile::encodeName(QDir(folder.path).filePath(QStringLiteral("launch.lock")));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::make_shared<HeldLock>(fd);
}

} // namespace platform
