/*
 * Reads settings text into decoded values with the byte range each was written in, and edits it by
 * splicing new bytes into a copy of the kept original. parse() first checks the bytes of the whole
 * text, then walks it line by line, recording where each setting's value stands and, for each
 * section header, where a new line would go. The lookups and withValue() search those records from
 * the back, so a later line wins over an earlier one. The recorded offsets hold for text_ alone:
 * withValue() returns new bytes and leaves the object as it was, so a second edit needs the result
 * parsed again.
 */
#include "IniText.h"

#include <QStringDecoder>

namespace platform {

namespace {

constexpr QByteArrayView byteOrderMark("\xEF\xBB\xBF");

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

// Gives -1 for anything that is no digit. Setting bit 0x20 folds upper case onto lower, so "A"
// (0x41) becomes "a" (0x61) and gives 10.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return (c | 0x20) - 'a' + 10;
    return -1;
}

bool isHexDigit(char16_t c)
{
    // The range check must come before the narrowing: U+0141 cut to one byte would be 0x41, "A",
    // and pass for a digit.
    return c < 0x80 && hexDigit(char(c)) >= 0;
}

// First and one past the last non-blank byte of text[from, to).
std::pair<qsizetype, qsizetype> trimmed(const QByteArray& text, qsizetype from, qsizetype to)
{
    // A range of blanks alone ends with both bounds equal, which callers take as empty.
    while (from < to && isBlank(text.at(from)))
        ++from;
    while (to > from && isBlank(text.at(to - 1)))
        --to;
    return {from, to};
}

bool isPlainText(const QByteArray& content)
{
    for (const char c : content) {
        // Without the cast, the bytes of non-ASCII characters would be negative where char is
        // signed and count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && !isLineBreak(c))
            return false;
    }
    if (content.contains(byteOrderMark))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works when its result is converted to a QString, so this variable is needed
    // although its text is not: hasError() would have nothing to report before it.
    const QString decoded = utf8(content);
    return !utf8.hasError();
}

// QSettings reads these in names as something else: quotes and comments run across them, "\" and "/"
// name groups, "%" starts an escape.
bool isReadableName(QByteArrayView name, bool section)
{
    for (const char c : name) {
        if (c == '"' || c == ';' || c == '\\' || c == '/' || c == '%' || (section && c == '['))
            return false;
    }
    return true;
}

// The escape at text[i] (a backslash) into `out`, i moved past it; false for one QSettings does not write.
bool unescape(const QByteArray& text, qsizetype& i, qsizetype end, QString& out)
{
    // The two tables run in parallel: the position of a letter in the first is that of its
    // character in the second.
    static const QByteArrayView simple("abfnrtv\"?'\\");
    static const QByteArrayView spelled("\a\b\f\n\r\t\v\"?'\\");
    if (i + 1 >= end)
        return false; // QSettings would read on into the next line
    const char kind = text.at(i + 1);
    i += 2;
    if (const qsizetype at = simple.indexOf(kind); at >= 0) {
        out += QLatin1Char(spelled.at(at));
        return true;
    }
    const bool hex = kind == 'x';
    if (!hex && (kind < '0' || kind > '7'))
        return false;
    const int base = hex ? 16 : 8;
    const auto digit = [hex](char c) { return hex ? hexDigit(c) : (c >= '0' && c <= '7' ? c - '0' : -1); };
    // An octal escape has its first digit in `kind` already, while \x has none yet and must be
    // followed by at least one. Both \x41 and \101 give 65, "A"; \x10041 wraps to 0x0041 and gives
    // "A" too.
    char16_t code = hex ? 0 : char16_t(kind - '0');
    if (hex && (i >= end || digit(text.at(i)) < 0))
        return false;
    while (i < end && digit(text.at(i)) >= 0)
        code = char16_t(code * base + digit(text.at(i++))); // wraps as QSettings' 16-bit sum does
    out += QChar(code);
    return true;
}

// Offsets count bytes of the whole file, not of the line, and include the quotes. An empty `text`
// stands for "@Invalid()", a well-formed line without a value; a malformed one yields no Value at
// all.
struct Value
{
    std::optional<QString> text;
    qsizetype start = 0;
    qsizetype end = 0;
};

// The value of the setting line text[from, end) that starts after its "="; nothing when malformed.
std::optional<Value> parseValue(const QByteArray& text, qsizetype from, qsizetype end)
{
    qsizetype i = from;
    while (i < end && isBlank(text.at(i)))
        ++i;
    Value value;
    // Taken after the blanks, so that a replacement leaves them in place. With nothing after them,
    // start and end are both the line end and a new value is inserted there.
    value.start = i;
    QString decoded;
    // Runs end only at ASCII bytes of a valid UTF-8 text, so each run is valid UTF-8 on its own.
    const auto appendRun = [&](qsizetype first, qsizetype last) {
        decoded += QString::fromUtf8(text.constData() + first, last - first);
    };
    if (i < end && text.at(i) == '"') {
        qsizetype run = ++i;
        while (true) {
            if (i == end)
                return std::nullopt; // QSettings would read on into the next line
            const char c = text.at(i);
            if (c == '"')
                break;
            if (c == '\\') {
                // The bytes before the escape must be added first, since unescape() appends to the
                // same string and moves i. The next run then starts behind the escape.
                appendRun(run, i);
                if (!unescape(text, i, end, decoded))
                    return std::nullopt;
                run = i;
            } else {
                ++i;
            }
        }
        appendRun(run, i);
        value.end = ++i;
        while (i < end && isBlank(text.at(i)))
            ++i;
        if (i < end && text.at(i) != ';')
            return std::nullopt; // QSettings would glue more text to the quoted one
    } else {
        qsizetype run = i;
        value.end = i;
        while (i < end && text.at(i) != ';') {
            const char c = text.at(i);
            if (c == '"')
                return std::nullopt; // QSettings drops such quotes
            if (c == '\\') {
                appendRun(run, i);
                if (!unescape(text, i, end, decoded))
                    return std::nullopt;
                // Moving the end here keeps a blank spelled as an escape, such as \x20. It also
                // keeps `run` from passing value.end, so the last run never gets a negative length
                // when only blanks follow.
                run = value.end = i;
            } else {
                ++i;
                if (!isBlank(c))
                    value.end = i;
            }
        }
        appendRun(run, value.end);
    }
    // Tested on the decoded text, so an "@" inside quotes or spelled by an escape counts as well.
    // "@@home" reads "@home", and "@String(ab)" loses its 8 leading characters and the bracket to
    // give "ab".
    if (decoded.startsWith(QLatin1Char('@'))) {
        if (decoded.startsWith(QLatin1String("@@")))
            value.text = decoded.sliced(1);
        else if (decoded.startsWith(QLatin1String("@String(")) && decoded.endsWith(QLatin1Char(')')))
            value.text = decoded.sliced(8).chopped(1);
        else if (decoded != QLatin1String("@Invalid()"))
            return std::nullopt; // data of another type for QSettings
    } else {
        value.text = decoded;
    }
    return value;
}

struct LastLine
{
    QByteArray end; // its line end, empty when it has none
    bool blank = true;
};

LastLine lastLine(const QByteArray& text)
{
    LastLine last;
    // CR LF must be tried first: taking the LF alone would leave the CR looking like the end of an
    // earlier line, and the last line would seem blank.
    if (text.endsWith("\r\n"))
        last.end = "\r\n";
    else if (!text.isEmpty() && isLineBreak(text.back()))
        last.end = text.right(1);
    const qsizetype end = text.size() - last.end.size();
    qsizetype start = end;
    while (start > 0 && !isLineBreak(text.at(start - 1)))
        --start;
    const auto [first, after] = trimmed(text, start, end);
    last.blank = first == after;
    return last;
}

} // namespace

std::optional<IniText> IniText::parse(const QByteArray& content)
{
    if (!isPlainText(content))
        return std::nullopt;
    IniText ini;
    ini.text_ = content;
    QString section;
    qsizetype occurrence = -1; // in sections_; none before the first header
    bool lineEndSeen = false;
    const qsizetype size = content.size();
    for (qsizetype start = 0; start < size;) {
        qsizetype end = start;
        while (end < size && !isLineBreak(content.at(end)))
            ++end;
        qsizetype next = end;
        if (next < size)
            next += content.at(next) == '\r' && next + 1 < size && content.at(next + 1) == '\n' ? 2 : 1;
        if (!lineEndSeen && next > end) {
            ini.lineEnd_ = content.sliced(end, next - end);
            lineEndSeen = true;
        }

        const auto [first, last] = trimmed(content, start, end);
        if (first == last || content.at(first) == ';' || content.at(first) == '#') {
            // blank or comment
        } else if (content.at(first) == '[') {
            // The search runs on past this line, so a bracket found in a later line has to be
            // refused by its position. The search for "=" below needs the same test.
            const qsizetype close = content.indexOf(']', first);
            if (close < 0 || close >= end)
                return std::nullopt;
            const auto [nameFirst, nameLast] = trimmed(content, first + 1, close);
            const QByteArrayView name = QByteArrayView(content).sliced(nameFirst, nameLast - nameFirst);
            if (name.isEmpty() || !isReadableName(name, true))
                return std::nullopt;
            qsizetype after = close + 1;
            while (after < end && isBlank(content.at(after)))
                ++after;
            if (after < end && content.at(after) != ';')
                return std::nullopt;
            section = QString::fromUtf8(name);
            // A new key's place starts out behind the header; each setting line moves it on, while
            // comments and blank lines do not. Keys added later therefore go before comments that
            // close the section.
            ini.sections_.append({section, end, next});
            occurrence = ini.sections_.size() - 1;
        } else {
            const qsizetype equals = content.indexOf('=', first);
            if (equals < 0 || equals >= end)
                return std::nullopt;
            const auto [keyFirst, keyLast] = trimmed(content, first, equals);
            const QByteArrayView key = QByteArrayView(content).sliced(keyFirst, keyLast - keyFirst);
            if (!isReadableName(key, false))
                return std::nullopt;
            const std::optional<Value> value = parseValue(content, equals + 1, end);
            if (!value)
                return std::nullopt;
            ini.settings_.append({section, QString::fromUtf8(key), value->text, value->start, value->end});
            if (occurrence >= 0) {
                ini.sections_[occurrence].lastLineEnd = end;
                ini.sections_[occurrence].lastLineNext = next;
            }
        }
        start = next;
    }
    return ini;
}

std::optional<QString> IniText::value(const QString& section, const QString& key) const
{
    // The first match from the back decides, even when it holds no value: a last line "@Invalid()"
    // hides earlier lines of the same key.
    for (auto setting = settings_.crbegin(); setting != settings_.crend(); ++setting) {
        if (setting->section == section && setting->key == key)
            return setting->value;
    }
    return std::nullopt;
}

IniText::Values IniText::values() const
{
    Values values;
    for (const Setting& setting : settings_) {
        // Going forwards, a later line overwrites an earlier one or, with "@Invalid()", removes
        // it. The lookup creates the section even for a removal, so sections left empty are
        // dropped afterwards.
        if (setting.value)
            values[setting.section][setting.key] = *setting.value;
        else
            values[setting.section].remove(setting.key);
    }
    for (auto section = values.begin(); section != values.end();)
        section = section->isEmpty() ? values.erase(section) : std::next(section);
    return values;
}

bool IniText::isWritableName(const QString& name)
{
    // A name that broke these rules would be read back differently: "#" in front makes the line a
    // comment, blanks at the ends are trimmed, and a lone surrogate has no UTF-8 form. The test
    // for empty comes first because front() and back() need a character.
    if (name.isEmpty() || !name.isValidUtf16() || name.front() == u'#' || name.front() == u' ' || name.front() == u'\t'
        || name.back() == u' ' || name.back() == u'\t')
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QChar(0xFEFF) || QStringView(u"\";\\/%[]=").contains(c))
            return false;
    }
    return true;
}

QByteArray IniText::escaped(const QString& value)
{
    QString text = value;
    // NUL is tested first, so a text with both a NUL and a leading "@" gets the wrapper alone; the
    // reader strips that once and leaves the inner "@" untouched.
    if (text.contains(QChar(0)))
        text = QStringLiteral("@String(") + text + QLatin1Char(')');
    else if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));

    static const QStringView simple(u"\a\b\f\n\r\t\v\"\\");
    static const QByteArrayView spelled("abfnrtv\"\\");
    QByteArray out;
    bool quoted = false;
    bool escapeHexDigit = false; // a hexadecimal digit after \0 or \x.. would join that escape
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u';' || c == u',' || c == u'=')
            quoted = true;
        // U+0001 followed by "a" becomes \x1\x61, as \x1a would read back as the single character
        // U+001A. The flag stays set, because the escape just written is open to further digits
        // too.
        if (escapeHexDigit && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(int(c), 16);
            continue;
        }
        escapeHexDigit = false;
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (c == 0) {
            out += "\\0";
            escapeHexDigit = true;
        } else if (const qsizetype at = simple.indexOf(QChar(c)); at >= 0) {
            out += '\\';
            out += spelled.at(at);
        } else if (c < 0x20 || c == 0xFEFF || (QChar::isSurrogate(c) && !pair)) {
            out += "\\x" + QByteArray::number(int(c), 16);
            escapeHexDigit = true;
        } else {
            out += QStringView(text).sliced(i, pair ? 2 : 1).toUtf8();
            i += pair ? 1 : 0;
        }
    }
    // Unquoted, a ";" would cut the value short and spaces at its ends would be dropped. Tabs need
    // no test here, having been written as \t.
    if (quoted || out.startsWith(' ') || out.endsWith(' '))
        out = '"' + out + '"';
    return out;
}

QByteArray IniText::withValue(const QString& section, const QString& key, const QString& value) const
{
    const QByteArray written = escaped(value);
    QByteArray out = text_;
    // The same search as in value(), so the line changed is the one that is read. Setting "new" in
    // `key = "old" ; note` gives `key = new ; note`.
    for (auto setting = settings_.crbegin(); setting != settings_.crend(); ++setting) {
        if (setting->section == section && setting->key == key)
            return out.replace(setting->valueStart, setting->valueEnd - setting->valueStart, written);
    }
    const QByteArray line = key.toUtf8() + '=' + written;
    for (auto occurrence = sections_.crbegin(); occurrence != sections_.crend(); ++occurrence) {
        if (occurrence->name != section)
            continue;
        // The line end of the line before: a lone CR before an empty LF line would make one line end of two.
        const qsizetype endSize = occurrence->lastLineNext - occurrence->lastLineEnd;
        if (endSize > 0)
            return out.insert(occurrence->lastLineNext, line + text_.sliced(occurrence->lastLineEnd, endSize));
        // Just the last line of the text can lack a line end. "[Config]\na=1" gains "\nb=2" and
        // still ends without one.
        return out.insert(occurrence->lastLineEnd, lineEnd_ + line);
    }
    const LastLine last = lastLine(text_);
    const QByteArray& end = last.end.isEmpty() ? lineEnd_ : last.end;
    // First the last line is closed, then a blank line added unless there is one. "a=1" becomes
    // "a=1\n\n[Config]\nk=v", and "a=1\n" the same with a final "\n".
    if (!out.isEmpty() && last.end.isEmpty())
        out += end;
    if (!out.isEmpty() && !last.blank)
        out += end;
    out += '[' + section.toUtf8() + ']' + end + line;
    // Asks text_, not `out`, which is no longer empty here: a file made from nothing gets a final
    // line end.
    if (!last.end.isEmpty() || text_.isEmpty())
        out += end;
    return out;
}

} // namespace platform
