/*
 * Converts identifiers between Qt text and their binary fields. Parsing is left to the constexpr
 * parse(), so run-time text obeys the same rules as literals in the code.
 */
#include "Guid.h"

namespace automation {

std::optional<Guid> Guid::fromString(const QString& text)
{
    // Anything outside Latin-1 cannot be a hex digit; toLatin1() turns it into '?', which fails.
    const QByteArray latin1 = text.toLatin1();
    return parse(std::string_view(latin1.constData(), static_cast<size_t>(latin1.size())));
}

QString Guid::toBareString() const
{
    // Zero padding keeps each field at its fixed width: a data1 of 0x1A comes out as 0000001A.
    QString text = QStringLiteral("%1-%2-%3-")
                       .arg(data1, 8, 16, QLatin1Char('0'))
                       .arg(data2, 4, 16, QLatin1Char('0'))
                       .arg(data3, 4, 16, QLatin1Char('0'));
    for (size_t i = 0; i < data4.size(); ++i) {
        if (i == 2)
            text += QLatin1Char('-');
        text += QStringLiteral("%1").arg(data4[i], 2, 16, QLatin1Char('0'));
    }
    return text.toUpper();
}

QString Guid::toString() const
{
    return QLatin1Char('{') + toBareString() + QLatin1Char('}');
}

} // namespace automation
