#include "TunnelFailureText.h"
#include "tunnel/TunnelMessages.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <cstring>

namespace platform {

namespace {

constexpr qsizetype lineLimit = 4;

// Lines that repeat what the others say or that every client prints: the error queue of the TLS
// library, the retries of a passphrase prompt, the warning about a missing CA list.
bool isNoise(const QString& line)
{
    return line.contains(QLatin1String("error queue:")) || line.contains(QLatin1String("Wrong passphrase"))
        || line.contains(QLatin1String("No trusted certificates found"));
}

// An error line ("[!] ..."), or a notice that carries a system error ("...: Address already in use (98)").
bool isErrorLine(const QString& line)
{
    static const QRegularExpression systemError(QStringLiteral("\\(\\d+\\)$"));
    return line.startsWith(QLatin1String("[!]"))
        || (line.startsWith(QLatin1String("[.]")) && systemError.match(line).hasMatch());
}

bool holdsEncryptedKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(1024 * 1024);
    return text.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || text.contains("Proc-Type: 4,ENCRYPTED");
}

// A detached tunnel has no terminal to ask for a passphrase. The TLS library says so in a long
// error queue, or, when its try without a passphrase happens to pass the padding check, says only
// that the key cannot be decoded: then the file itself tells.
QString passphraseCause(const QStringList& lines)
{
    static const QRegularExpression prompt(QStringLiteral("^Enter (.+) pass phrase:"));
    static const QRegularExpression loading(QStringLiteral("Loading private key from file: (.+)$"));
    bool asked = false;
    QString file;
    for (const QString& line : lines) {
        if (const auto match = prompt.match(line); match.hasMatch()) {
            asked = true;
            file = match.captured(1);
        } else if (line.contains(QLatin1String("Wrong passphrase"))
                   || line.contains(QLatin1String("problems getting password"))) {
            asked = true;
        } else if (const auto load = loading.match(line); load.hasMatch() && file.isEmpty()) {
            file = load.captured(1);
        }
    }
    if (!asked && (file.isEmpty() || !holdsEncryptedKey(file)))
        return {};
    return tunnelmessages::passphraseNeeded(file);
}

} // namespace

QString endedDescription(const siginfo_t& ending, const QByteArray& errorOutput)
{
    QStringList description;
    if (ending.si_code == CLD_EXITED)
        description.append(tunnelmessages::stunnelExited(ending.si_status));
    else
        description.append(
            tunnelmessages::stunnelSignalled(ending.si_status, QString::fromLocal8Bit(::strsignal(ending.si_status))));

    QStringList lines;
    for (const QByteArray& raw : errorOutput.split('\n'))
        if (const QString line = QString::fromLocal8Bit(raw).trimmed(); !line.isEmpty())
            lines.append(line);

    QStringList own;
    if (const QString cause = passphraseCause(lines); !cause.isEmpty())
        own.append(cause);
    for (const QString& line : lines)
        if (isErrorLine(line) && !isNoise(line) && !own.contains(line))
            own.append(line);
    description += own.mid(0, lineLimit);
    return description.join(QLatin1String("\r\n"));
}

} // namespace platform
