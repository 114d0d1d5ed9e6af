#include "../FileSystem.h"

#include <QFile>

#include <cstdlib>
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
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool canCreateFileIn(const QString& folder)
{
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
    QFile file(path);
    const auto failed = [&file, error] {
        if (error)
            *error = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failed();
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    if (file.write(bytes) != bytes.size())
        return failed();
    file.close();
    return file.error() == QFileDevice::NoError || failed();
}

} // namespace platform
