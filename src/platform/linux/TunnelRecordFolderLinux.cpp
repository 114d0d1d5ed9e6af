#include "platform/TunnelServices.h"

#include "platform/ProcessIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

tunnel::RecordFolder refused(const QString& reason)
{
    return {{}, QStringLiteral("the tunnel record cannot be kept: %1").arg(reason)};
}

// Creates `path` for the user alone unless it exists, then checks the folder itself (not what a link
// points to): in a shared temporary folder anyone may have made that name first.
tunnel::RecordFolder privateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return refused(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat status
    {
    };
    if (::lstat(name.constData(), &status) != 0)
        return refused(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (S_ISLNK(status.st_mode))
        return refused(QStringLiteral("%1 is a symbolic link").arg(path));
    if (!S_ISDIR(status.st_mode))
        return refused(QStringLiteral("%1 is not a folder").arg(path));
    if (status.st_uid != ::geteuid())
        return refused(QStringLiteral("%1 belongs to another user").arg(path));
    if ((status.st_mode & 07777) != S_IRWXU)
        return refused(QStringLiteral("%1 has mode %2 instead of 700")
                           .arg(path)
                           .arg(status.st_mode & 07777, 3, 8, QLatin1Char('0')));
    return {path, {}};
}

} // namespace

tunnel::RecordFolder tunnelRecordFolder()
{
    // A runtime folder that is relative or missing is to be ignored, as if it were not set.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return privateFolder(QDir::cleanPath(runtime) + QStringLiteral("/dravel"));
    return privateFolder(QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/dravel-%1").arg(::geteuid()));
}

std::unique_ptr<tunnel::TunnelRecord> makeTunnelRecord()
{
    return tunnel::makeFolderTunnelRecord(tunnelRecordFolder, isRunning);
}

} // namespace platform
