#include "StunnelArguments.h"

namespace {

// Listening on loopback only: the local address handed out is always 127.0.0.1, and any wider
// listener would relay strangers to the target with the user's certificate.
QStringList argumentTemplate()
{
    return {QStringLiteral("-c"), QStringLiteral("-d"), QStringLiteral("127.0.0.1:<listenPort>"), QStringLiteral("-r"),
            QStringLiteral("<connectHost>:<connectPort>")};
}

void replaceEverywhere(QStringList& words, const QString& placeholder, const QString& value)
{
    for (QString& word : words)
        word.replace(placeholder, value, Qt::CaseSensitive);
}

bool isShellSafe(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    return QStringView(u"_@%+=:,./-").contains(c);
}

QString shellWord(const QString& word, bool commandPosition)
{
    bool safe = !word.isEmpty();
    for (const QChar c : word)
        safe = safe && isShellSafe(c);
    // A bare command word could read as a reserved word ("if") without a "/", or as an assignment
    // ("a=b", "a=b/c") with an "=".
    if (commandPosition && (!word.contains(u'/') || word.contains(u'=')))
        safe = false;
    if (safe)
        return word;
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

QStringList stunnelArguments(int32_t listenPort, const QString& connectToHost, int32_t connectToPort,
                             const std::optional<QString>& certificateFile,
                             const std::optional<QString>& pinnedCertificate)
{
    QStringList arguments = argumentTemplate();
    replaceEverywhere(arguments, QStringLiteral("<listenPort>"), QString::number(listenPort));
    replaceEverywhere(arguments, QStringLiteral("<connectHost>"), connectToHost);
    replaceEverywhere(arguments, QStringLiteral("<connectPort>"), QString::number(connectToPort));
    if (certificateFile)
        arguments << QStringLiteral("-p") << *certificateFile;
    // Level 4: only the very certificate in the file is accepted, whoever signed it.
    if (pinnedCertificate)
        arguments << QStringLiteral("-v") << QStringLiteral("4") << QStringLiteral("-A") << *pinnedCertificate;
    return arguments;
}

// A line break inside an argument stays inside its quotes: the shell still reads one command, but
// the text then spans several lines. The launch refuses such values before it gets here.
QString posixShellCommand(const QString& program, const QStringList& arguments)
{
    QStringList words{shellWord(program, true)};
    for (const QString& argument : arguments)
        words << shellWord(argument, false);
    return words.join(u' ');
}
