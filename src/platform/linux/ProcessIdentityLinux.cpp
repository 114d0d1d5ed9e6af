#include "platform/ProcessIdentity.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace platform {

std::optional<tunnel::ProcessIdentity> processIdentity(int64_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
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
