/*
 * Lays out messages for the terminal; failure() and warning() differ only in the prefix they pass
 * to one shared formatter.
 */
#include "CommandLineText.h"

#include <QRegularExpression>
#include <QStringList>

namespace commandlinetext {

namespace {

QString reported(const QString& prefix, const QString& message)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    QStringList lines;
    bool continues = false;
    // Blank lines are skipped without ending a join: "Failed:", "", "port in use", "bye" becomes
    // "Failed: port in use" with "bye" indented below.
    for (const QString& raw : message.split(lineBreak)) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (continues)
            lines.last() += QLatin1Char(' ') + line;
        else
            lines.append(line);
        continues = line.endsWith(QLatin1Char(':'));
    }
    // An empty or blank message still yields a cause after the prefix.
    if (lines.isEmpty())
        lines.append(QStringLiteral("unknown error"));
    return prefix + lines.join(QLatin1String("\n  ")) + QLatin1Char('\n');
}

} // namespace

QString failure(const QString& message)
{
    return reported(QStringLiteral("Dravel: "), message);
}

QString warning(const QString& message)
{
    return reported(QStringLiteral("Dravel: warning: "), message);
}

} // namespace commandlinetext
