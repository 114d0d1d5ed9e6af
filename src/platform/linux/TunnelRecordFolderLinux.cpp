#include "platform/TunnelServices.h"

#include "platform/ProcessIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

tunnel::RecordFolder refused(const QString& reason)
{
    return {{}, QStringLiteral("the tunnel record cannot be kept: %1").arg(reason)};
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

tunnel::RecordFolder refusedFor(const QByteArray& name, int error)
{
    return refused(QStringLiteral("%1: %2").arg(QFile::decodeName(name), systemText(error)));
}

// Creates `path` for the user alone unless it exists, then checks the folder itself (not what a link
// points to) and that it can take files: a folder that cannot would lose every entry without a word.
tunnel::RecordFolder privateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), S_IRWXU) == 0) {
        // A umask stricter than 077 must not leave a folder that the checks below refuse.
        if (::chmod(name.constData(), S_IRWXU) != 0)
            return refusedFor(name, errno);
    } else if (errno != EEXIST) {
        return refusedFor(name, errno);
    }
    struct stat status
    {
    };
    if (::lstat(name.constData(), &status) != 0)
        return refusedFor(name, errno);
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
    // Neither the mode nor the superuser's rights tell of a file system mounted read-only.
    struct statvfs fileSystem
    {
    };
    if (::statvfs(name.constData(), &fileSystem) == 0 && (fileSystem.f_flag & ST_RDONLY))
        return refused(QStringLiteral("%1 is on a read-only file system").arg(path));
    if (::access(name.constData(), R_OK | W_OK | X_OK) != 0)
        return refused(QStringLiteral("%1 cannot be written: %2").arg(path, systemText(errno)));
    return {path, {}};
}

// The user's own state folder: $XDG_STATE_HOME, else ~/.local/state; empty when there is no home.
QString stateHome()
{
    // Relative settings are to be ignored, as if they were not set.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (QDir::isAbsolutePath(state))
        return QDir::cleanPath(state);
    QString home = qEnvironmentVariable("HOME");
    if (!QDir::isAbsolutePath(home)) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
            return {};
        home = QFile::decodeName(found->pw_dir);
        if (!QDir::isAbsolutePath(home))
            return {};
    }
    return QDir::cleanPath(home) + QStringLiteral("/.local/state");
}

// Makes `path` and the folders above it that are missing, as the user's umask has new folders.
bool makeFolders(const QString& path, QByteArray* failedAt, int* error)
{
    const QByteArray name = QFile::encodeName(path);
    for (qsizetype end = 1; end <= name.size(); ++end) {
        if (end < name.size() && name[end] != '/')
            continue;
        const QByteArray prefix = name.left(end);
        if (::mkdir(prefix.constData(), 0777) != 0 && errno != EEXIST) {
            *failedAt = prefix;
            *error = errno;
            return false;
        }
    }
    return true;
}

} // namespace

tunnel::RecordFolder tunnelRecordFolder()
{
    // A runtime folder that is relative or missing is to be ignored, as if it were not set.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return privateFolder(QDir::cleanPath(runtime) + QStringLiteral("/dravel"));
    // Never a shared temporary folder: there anyone could make the name first and so switch the record off.
    const QString state = stateHome();
    if (state.isEmpty())
        return refused(QStringLiteral("neither XDG_RUNTIME_DIR nor a home folder is known"));
    QByteArray failedAt;
    int error = 0;
    if (!makeFolders(state, &failedAt, &error))
        return refusedFor(failedAt, error);
    return privateFolder(state + QStringLiteral("/dravel"));
}

std::unique_ptr<tunnel::TunnelRecord> makeTunnelRecord()
{
    return tunnel::makeFolderTunnelRecord(tunnelRecordFolder, isRunning);
}

} // namespace platform
