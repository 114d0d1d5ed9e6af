#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace platform {

// The settings file's text as this program reads and edits it. A save changes the value of one line
// and leaves every other byte of the file as it was, so the reading below is this program's own; it
// reads whatever QSettings wrote for text the same as QSettings did.
//
// The file is UTF-8 without U+FEFF (a byte-order mark included) and without control characters other
// than tab, CR and LF. Lines end at LF, CR LF or a lone CR; blanks are spaces and tabs. Each line is
//   blank      nothing but blanks;
//   comment    ";" or "#" as its first character after blanks;
//   section    "[name]" between blanks, optionally followed by a ";" comment; the name trimmed of blanks;
//   setting    "key=value": the key is the text before the first "=", trimmed of blanks.
// Names hold none of  " ; \ / %  and section names no "[" either: QSettings reads quotes and comments
// across them and decodes the others into other names or groups. Keys before the first section
// belong to the section "". The value, after the blanks that follow the "=", is one of
//   "quoted"   the text between the quotes; after the closing quote only blanks and a ";" comment;
//   plain      the text up to a ";" (a comment) or the line end, without quotes; the blanks at its
//              end are dropped (blanks written as escapes stay).
// Both take the escapes QSettings writes: \a \b \f \n \r \t \v \" \? \' \\, \x with hexadecimal and
// \ with octal digits (one character for all the digits that follow, modulo 2^16). A comma is a
// character like any other (QSettings split the value into a list there). The text then begins with
// "@" only as "@@..." (which reads "@..."), "@String(...)" (the text inside) or "@Invalid()" (no
// value): QSettings reads every other "@" form as data of another type.
// A line or value outside these rules makes the whole file malformed. Where a key has more than one
// line in a section, also in repeats of the section, the last one counts.
class IniText
{
public:
    // Section -> key -> the value that counts.
    using Values = QMap<QString, QMap<QString, QString>>;

    IniText() = default; // an empty file

    // `content` read by the rules above; nothing when it breaks one.
    static std::optional<IniText> parse(const QByteArray& content);

    const QByteArray& text() const { return text_; }
    // The value that counts for `key` of `section`; nothing when the key has no line or reads "@Invalid()".
    std::optional<QString> value(const QString& section, const QString& key) const;
    Values values() const;

    // Whether `name` can be written as a key or a section name: not empty, no blanks at its ends, no
    // control character, U+FEFF or lone surrogate, none of  " ; \ / % [ ] =  and no "#" in front.
    static bool isWritableName(const QString& name);

    // `value` as a setting holds it, in QSettings' form for text: a leading "@" doubled, a text with a
    // NUL inside "@String(...)"; the escapes above for control characters, quotes, backslashes, U+FEFF
    // and lone surrogates (and \x for a hexadecimal digit after \0 or \x..); other characters as UTF-8;
    // all between quotes when it holds ";", "," or "=", or begins or ends with a space.
    static QByteArray escaped(const QString& value);

    // This text with `key` of `section` (both writable names) set to `value`. Only the value of the line
    // that counts is replaced: the key as written, the blanks and a comment on that line stay. A key
    // without a line goes after the last setting of the section's last occurrence (after its header
    // when it has none), a missing section at the end of the text after a blank line. A new line takes
    // the line end of the line before it (so that a lone CR and an LF never join into one line end), or
    // where that has none the text's first line end (LF when it has none); a text without a final line
    // end keeps none.
    QByteArray withValue(const QString& section, const QString& key, const QString& value) const;

private:
    struct Setting
    {
        QString section;
        QString key;
        std::optional<QString> value;
        qsizetype valueStart = 0; // the value as written, quotes included
        qsizetype valueEnd = 0;
    };
    // One occurrence of a section; a key it lacks goes after its header or last setting line.
    struct Section
    {
        QString name;
        qsizetype lastLineEnd = 0; // before that line's line end
        qsizetype lastLineNext = 0; // after it
    };

    QByteArray text_;
    QList<Setting> settings_;
    QList<Section> sections_;
    QByteArray lineEnd_ = "\n";
};

} // namespace platform
