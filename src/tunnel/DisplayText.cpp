/*
 * Shortens each line first and then the number of lines, both from the middle, so that the
 * beginning and the end stay readable.
 */
#include "DisplayText.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("frmStunnelShell", text);
}

QString shortenedLine(const QString& line, qsizetype maxLength)
{
    if (line.size() <= maxLength)
        return line;
    // With 500 characters and a limit of 240, 120 are kept at each end and 260 are reported as
    // left out.
    const qsizetype kept = maxLength / 2;
    const qsizetype omitted = line.size() - 2 * kept;
    return line.left(kept) + tr(" [... %1 characters left out ...] ").arg(omitted) + line.right(kept);
}

} // namespace

QString shortenedForDisplay(const QString& text, qsizetype maxLines, qsizetype maxLineLength)
{
    const QString crlf = QStringLiteral("\r\n");
    QStringList lines = text.split(crlf);
    for (QString& line : lines)
        line = shortenedLine(line, maxLineLength);
    if (lines.size() > maxLines) {
        // The marker takes one line itself: of 20 lines with a limit of 16, 8 + 7 are kept and 5
        // left out.
        const qsizetype head = maxLines / 2;
        const qsizetype tail = maxLines - head - 1;
        const qsizetype omitted = lines.size() - head - tail;
        lines = lines.mid(0, head) + QStringList{tr("[... %1 lines left out ...]").arg(omitted)}
            + lines.mid(lines.size() - tail);
    }
    return lines.join(crlf);
}
