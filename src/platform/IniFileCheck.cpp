#include "IniFileCheck.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <optional>

namespace platform {

namespace {

constexpr QByteArrayView byteOrderMark("\xEF\xBB\xBF");

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text = text.first(text.size() - 1);
    return text;
}

struct LineCode
{
    QByteArrayView text; // the line without its comment, trimmed
    std::optional<QByteArrayView> value; // what follows the first "=" outside quotes, if there is one
};

// The line as QSettings splits it: ";" outside quotes starts a comment, and the key ends at the first
// "=" outside quotes. Nothing when a quote stays open or a backslash ends the line, since QSettings
// then reads on into the next lines; QSettings itself never writes such a line, it escapes line breaks.
std::optional<LineCode> codeOfLine(QByteArrayView line)
{
    LineCode code;
    bool quoted = false;
    qsizetype end = line.size();
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '\\') {
            if (++i == line.size())
                return std::nullopt;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '=' && !code.value) {
            code.value = line.sliced(i + 1);
        } else if (!quoted && c == ';') {
            end = i;
            break;
        }
    }
    if (quoted)
        return std::nullopt;
    code.text = trimmed(line.first(end));
    if (code.value)
        code.value = code.value->first(code.value->size() - (line.size() - end));
    return code;
}

// The character an escape at `value[i]` (a backslash) spells, as QSettings reads it, and where the
// escape ends; nothing for an escape QSettings skips without a trace.
std::optional<char16_t> escapedCharacter(QByteArrayView value, qsizetype& i)
{
    static const QByteArrayView simple("abfnrtv\"?'\\");
    static const QByteArrayView spelled("\a\b\f\n\r\t\v\"?'\\");
    if (i + 1 >= value.size())
        return std::nullopt;
    const char kind = value.at(++i);
    if (const qsizetype at = simple.indexOf(kind); at >= 0)
        return char16_t(spelled.at(at));
    const bool hex = kind == 'x';
    if (!hex && (kind < '0' || kind > '7'))
        return std::nullopt;
    const QByteArrayView digits = hex ? QByteArrayView("0123456789abcdefABCDEF") : QByteArrayView("01234567");
    char16_t spelt = hex ? 0 : char16_t(kind - '0');
    bool any = !hex;
    while (i + 1 < value.size() && digits.contains(value.at(i + 1))) {
        const char digit = value.at(++i);
        const int number = digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
        spelt = char16_t(hex ? spelt * 16 + number : spelt * 8 + number);
        any = true;
    }
    return any ? std::optional(spelt) : std::nullopt;
}

// An element that QSettings decodes with QDataStream: "@Variant(" or "@DateTime(", spelled out, split
// by quotes or with escapes.
bool decodesData(QByteArrayView element, bool quoted)
{
    static const QByteArrayView names[] = {"@Variant(", "@DateTime("};
    QByteArray name("@");
    for (qsizetype i = 1; i < element.size(); ++i) {
        char c = element.at(i);
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == ',' && !quoted)
            return false;
        if (c == '\\') {
            const std::optional<char16_t> spelt = escapedCharacter(element, i);
            if (!spelt)
                continue;
            c = *spelt < 0x80 ? char(*spelt) : '\0';
        }
        name += c;
        bool prefix = false;
        for (const QByteArrayView candidate : names) {
            if (name == candidate)
                return true;
            prefix = prefix || candidate.startsWith(name);
        }
        if (!prefix)
            return false;
    }
    return false;
}

// QSettings reads a value, or an element of a comma list, that begins with "@" as data of another
// type, and "@Variant(...)" as whatever type its bytes name, decoded with QDataStream (a QPixmap,
// say, which aborts a program without a GUI). Text it wrote never starts so: it doubles such an "@".
// Refused: those two forms, and an "@" that an escape spells.
bool isText(QByteArrayView value)
{
    bool quoted = false;
    bool elementStart = true;
    // QSettings' decoder drops a byte-order mark that begins the value's first run of plain text. Only
    // characters that a save writes back as they stand count here: it turns a tab into an escape.
    bool plainSeen = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (elementStart) {
            if ((c == ' ' || c == '\t') && !quoted)
                continue;
            if (!plainSeen && value.sliced(i).startsWith(byteOrderMark)) {
                i += byteOrderMark.size() - 1;
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (c == '\\') {
                const std::optional<char16_t> spelt = escapedCharacter(value, i);
                if (spelt == u'@')
                    return false;
                // A save writes a byte-order mark back as it stands, where the next read may drop it.
                elementStart = !spelt || *spelt == u'\uFEFF';
                continue;
            }
            if (c == '@' && decodesData(value.sliced(i), quoted))
                return false;
            elementStart = false;
        }
        if (c == '\\')
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            elementStart = true;
        else if (static_cast<unsigned char>(c) >= 0x20)
            plainSeen = true;
    }
    return true;
}

// Blank, a ";" comment, a [section] or key=value with a text value, complete on its own line. "#"
// starts no comment for QSettings.
bool isWellFormedLine(QByteArrayView line)
{
    const std::optional<LineCode> code = codeOfLine(line);
    if (!code)
        return false;
    const QByteArrayView text = code->text;
    if (text.isEmpty())
        return true;
    if (text.front() == '[') {
        if (text.size() < 3 || text.back() != ']')
            return false;
        const QByteArrayView name = text.sliced(1, text.size() - 2);
        for (const char c : name)
            if (c == '[' || c == ']' || c == '"' || c == '\\')
                return false;
        return true;
    }
    return code->value && isText(*code->value); // QSettings writes an empty key too
}

bool isUtf8(QByteArrayView content)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(content);
    return !utf8.hasError();
}

} // namespace

// UTF-8 without control characters other than tabs and line breaks (QSettings escapes those, DEL it
// writes as it is). A byte-order mark at the start fails: QSettings reads past it, but reports the
// file malformed when it saves.

bool isWellFormedIni(QByteArrayView content)
{
    if (content.startsWith(byteOrderMark))
        return false;
    for (const char c : content) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    if (!isUtf8(content))
        return false;
    qsizetype start = 0;
    while (start <= content.size()) {
        qsizetype end = start;
        while (end < content.size() && content.at(end) != '\n' && content.at(end) != '\r')
            ++end;
        if (!isWellFormedLine(content.sliced(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace platform
