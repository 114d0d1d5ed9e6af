#include "platform/ProcessIdentity.h"

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::optional<tunnel::ProcessIdentity> processIdentity(int64_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    // Read with the system's calls alone: a listing looks at every recorded process, and a Qt file
    // would ask for the file's status twice besides.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[1024];
    const ssize_t size = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (size <= 0)
        return std::nullopt;
    const QByteArray line = QByteArray::fromRawData(buffer, size);
    // The command name is in parentheses and may itself hold spaces and parentheses: the fields
    // that follow start after the last closing one.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    // After the name: state is the first field, the start time the twentieth.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    bool ok = false;
    const uint64_t startTime = fields[19].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return tunnel::ProcessIdentity{pid, startTime};
}

bool isRunning(const tunnel::ProcessIdentity& identity)
{
    const auto now = processIdentity(identity.pid);
    return now && *now == identity;
}

} // namespace platform
