/*
 * Takes away the right to make files in a folder, by the immutable flag for root and by the mode
 * for others, then tests the result with a probe file. The destructor undoes only the step that
 * the two flags record as done.
 */
#include "UnwritableFolder.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool setImmutable(const QString& folder, bool on, QString* problem)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The other flags are kept as they were read, since the call below sets the whole word.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // errno is read before close(), which may overwrite it.
    if (!done)
        *problem = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return done;
}

bool fileCanBeMadeIn(const QString& folder)
{
    const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/.unwritable-check"));
    // O_EXCL makes sure that the file unlinked below is one made here.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

} // namespace

UnwritableFolder::UnwritableFolder(const QString& folder)
    : folder_(folder)
{
    if (::geteuid() == 0) {
        immutable_ = setImmutable(folder_, true, &how_);
        if (!immutable_)
            how_ = QStringLiteral("cannot mark the folder immutable: ") + how_;
    } else {
        modeChanged_ = ::chmod(QFile::encodeName(folder_).constData(), 0555) == 0;
        if (!modeChanged_)
            how_ = QStringLiteral("cannot change the folder's mode: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    // A successful change is not proof enough: a process with extra capabilities can write despite
    // mode 0555.
    made_ = (immutable_ || modeChanged_) && !fileCanBeMadeIn(folder_);
    if (!made_ && how_.isEmpty())
        how_ = QStringLiteral("files can still be made in the folder");
}

UnwritableFolder::~UnwritableFolder()
{
    QString ignored;
    if (immutable_)
        setImmutable(folder_, false, &ignored);
    if (modeChanged_)
        ::chmod(QFile::encodeName(folder_).constData(), 0700);
}
