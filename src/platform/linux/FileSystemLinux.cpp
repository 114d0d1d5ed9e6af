/*
 * Checks paths, probes folders and replaces one-line text files, turning each QString into native
 * bytes before the system calls see it. Paths that are empty or hold a NUL byte are turned away
 * first, because a C call would stop at the NUL and act on a shorter path. Writing goes through a
 * temporary file and a rename, so a reader of the target finds either the old content or the whole
 * new line.
 */
#include "../FileSystem.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool isExistingFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info
    {
    };
    const QByteArray native = QFile::encodeName(path);
    if (native.contains('\0'))
        return false;
    // stat follows links, so a link to a regular file counts and a dangling one does not.
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool canCreateFileIn(const QString& folder)
{
    // An empty folder would put the probe file at the root.
    if (folder.isEmpty())
        return false;
    QByteArray probe = QFile::encodeName(folder) + "/.dravel-write-probe-XXXXXX";
    if (probe.contains('\0'))
        return false;
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

bool writeTextLine(const QString& path, const QString& line, QString* error)
{
    const auto failed = [error](int number) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(number));
        return false;
    };
    const QByteArray target = QFile::encodeName(path);
    if (target.isEmpty() || target.contains('\0'))
        return failed(ENOENT);
    // A file the user keeps from being written stays as it is; a link in its place is replaced, and
    // never written through.
    struct stat existing
    {
    };
    if (::lstat(target.constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            return failed(EISDIR);
        if (S_ISREG(existing.st_mode) && ::access(target.constData(), W_OK) != 0)
            return failed(errno);
    }
    const qsizetype slash = target.lastIndexOf('/');
    // The same folder keeps the rename within one file system: /a/b.txt gives /a/.stunnel-XXXXXX,
    // and a bare name stays in the working folder.
    QByteArray temporary = (slash >= 0 ? target.left(slash + 1) : QByteArray()) + ".stunnel-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return failed(errno);
    // umask() tells the current mask only by setting another, hence the second call.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    // The whole line, checked, and on the disk before it replaces the old file.
    qsizetype written = 0;
    // mkstemp creates with mode 0600; this gives what a plain creation would, 0644 under a mask of
    // 022.
    int problem = ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    while (problem == 0 && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            problem = n < 0 ? errno : EIO;
        else
            written += n;
    }
    if (problem == 0 && ::fsync(fd) != 0)
        problem = errno;
    // Closed even after a failure, whose own error number is kept.
    if (::close(fd) != 0 && problem == 0)
        problem = errno;
    if (problem == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        problem = errno;
    if (problem != 0) {
        ::unlink(temporary.constData());
        return failed(problem);
    }
    return true;
}

} // namespace platform
