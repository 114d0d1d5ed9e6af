#include "../SmallFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<testing::WriteCall> writeCall{nullptr};

constexpr int keptNames = 100;

bool nativeName(const QString& path, QByteArray& native)
{
    native = QFile::encodeName(path);
    return !native.isEmpty() && !native.contains('\0');
}

// Closes `fd` unless it is -1, keeping errno as it was.
void closeQuietly(int fd)
{
    const int saved = errno;
    if (fd >= 0)
        ::close(fd);
    errno = saved;
}

bool writeAll(int fd, QByteArrayView content)
{
    const testing::WriteCall call = writeCall.load();
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = call ? call(fd, content.data() + done, size_t(content.size() - done))
                               : ::write(fd, content.data() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // a regular file that takes nothing would take it forever
            return false;
        }
        done += n;
    }
    return true;
}

// A second name for the file at `target`, or the file moved there where the file system has no hard
// links; `moved` tells which, so that it can be undone.
bool keepAside(const QByteArray& target, const QString& keepOldAs, QByteArray& kept, bool& moved)
{
    for (int attempt = 0; attempt < keptNames; ++attempt) {
        QString name = keepOldAs;
        if (attempt > 0)
            name += QLatin1Char('.') + QString::number(attempt);
        if (!nativeName(name, kept))
            return false;
        if (::link(target.constData(), kept.constData()) == 0) {
            moved = false;
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (::renameat2(AT_FDCWD, target.constData(), AT_FDCWD, kept.constData(), RENAME_NOREPLACE) == 0) {
            moved = true;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

} // namespace

SmallFile readSmallFile(const QString& path, qint64 limit)
{
    QByteArray native;
    if (!nativeName(path, native))
        return {SmallFileState::Absent, {}};
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {errno == ENOENT || errno == ENOTDIR ? SmallFileState::Absent : SmallFileState::Unreadable, {}};
    SmallFile file;
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        file.state = SmallFileState::Unreadable;
    } else if (!S_ISREG(info.st_mode)) {
        file.state = SmallFileState::NotAFile;
    } else if (info.st_size > limit) {
        file.state = SmallFileState::TooLarge;
    } else {
        // Read to the end rather than to the size, which files such as those of /proc do not tell.
        file.state = SmallFileState::Read;
        char buffer[16384];
        while (file.content.size() <= limit) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                file = {SmallFileState::Unreadable, {}};
                break;
            }
            if (n == 0)
                break;
            file.content.append(buffer, n);
        }
        if (file.content.size() > limit)
            file = {SmallFileState::TooLarge, {}};
    }
    ::close(fd);
    return file;
}

bool replaceFile(const QString& path, QByteArrayView content, const QString& keepOldAs, QString* reason)
{
    const auto failed = [reason](const QString& text) {
        if (reason)
            *reason = text;
        return false;
    };
    const auto systemFailed = [&failed](int code) { return failed(qt_error_string(code)); };

    QByteArray target;
    if (!nativeName(path, target))
        return systemFailed(EINVAL);
    struct stat old
    {
    };
    const bool exists = ::lstat(target.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        return systemFailed(errno);
    if (exists && S_ISLNK(old.st_mode))
        return failed(QCoreApplication::translate("SmallFile",
                                                  "it is a symbolic link, which is never written through or replaced"));
    if (exists && S_ISDIR(old.st_mode))
        return systemFailed(EISDIR);
    if (exists && !S_ISREG(old.st_mode))
        return failed(QCoreApplication::translate("SmallFile", "it is not a regular file"));
    // A file made read-only stays so; one that is kept aside need not be writable.
    if (exists && keepOldAs.isEmpty() && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        return systemFailed(errno);

    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder); // a failure shows as the failure to make the new file
    // The new file takes the permissions of the one it replaces, or those a new file gets under the umask
    // (also in place of a file kept aside, whose permissions may be why it could not be read).
    const bool keepMode = exists && keepOldAs.isEmpty();
    const mode_t mode = keepMode ? (old.st_mode & 07777) : 0666;
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < keptNames && fd < 0; ++attempt) {
        if (!nativeName(QStringLiteral("%1/.%2.%3.new")
                            .arg(folder, QFileInfo(path).fileName())
                            .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')),
                        temporary))
            return systemFailed(EINVAL);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST)
            return systemFailed(errno);
    }
    if (fd < 0)
        return systemFailed(EEXIST);
    const auto discard = [&](int code) {
        closeQuietly(fd);
        ::unlink(temporary.constData());
        return systemFailed(code);
    };
    if (keepMode && ::fchmod(fd, mode) != 0)
        return discard(errno);
    if (!writeAll(fd, content) || ::fsync(fd) != 0)
        return discard(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return discard(errno);

    QByteArray kept;
    bool moved = false;
    if (exists && !keepOldAs.isEmpty() && !keepAside(target, keepOldAs, kept, moved))
        return discard(errno);
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int code = errno;
        if (moved)
            ::rename(kept.constData(), target.constData());
        else if (!kept.isEmpty())
            ::unlink(kept.constData());
        return discard(code);
    }
    // The rename is made durable too; the new text is in place whatever this says, so it is no failure.
    QByteArray nativeFolder;
    if (nativeName(folder, nativeFolder)) {
        const int folderFd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            ::fsync(folderFd);
            ::close(folderFd);
        }
    }
    return true;
}

namespace testing {

void setReplaceFileWrite(WriteCall call)
{
    writeCall.store(call);
}

} // namespace testing

} // namespace platform
