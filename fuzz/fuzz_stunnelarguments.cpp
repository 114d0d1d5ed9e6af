// The argument list always has its fixed shape, and the command-file line reads back, word for word,
// as the program and exactly those arguments.
//
// Input: fields separated by NUL bytes: listening port, target host, target port, program, and the
// certificate file when a fifth field is there. Ports are decimal text, so edge numbers are easy to reach.
#include "FuzzCheck.h"
#include "tunnel/StunnelArguments.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

int32_t portFrom(const QByteArray& text)
{
    bool ok = false;
    const int32_t port = text.toInt(&ok);
    return ok ? port : int32_t(qHash(text));
}

bool isBareCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
        || QStringView(u"_@%+=:,./-").contains(c);
}

// What a POSIX shell makes of the line, for the only forms it may hold: words separated by one space,
// each made of characters that mean nothing to the shell, of '...' quotes and of \' pairs. Anything
// else (an unquoted space, $, `, *, a line break outside quotes, ...) is refused. A bare first word
// that is an assignment (NAME=...) or a reserved word is no command: it is refused too.
std::optional<QStringList> shellWords(const QString& line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quotedFirstWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u' ') {
            if (!inWord)
                return std::nullopt; // two spaces, or one at the start
            words << word;
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'\'') {
            const qsizetype close = line.indexOf(u'\'', i + 1);
            if (close < 0)
                return std::nullopt;
            word += line.mid(i + 1, close - i - 1);
            i = close;
            quotedFirstWord = quotedFirstWord || words.isEmpty();
        } else if (c == u'\\') {
            if (i + 1 >= line.size() || line.at(i + 1) != u'\'')
                return std::nullopt;
            word += u'\'';
            ++i;
            quotedFirstWord = quotedFirstWord || words.isEmpty();
        } else if (isBareCharacter(c)) {
            word += c;
        } else {
            return std::nullopt;
        }
    }
    if (!inWord)
        return std::nullopt; // empty line or a space at the end
    words << word;

    if (!quotedFirstWord) {
        const QString& first = words.front();
        const qsizetype equals = first.indexOf(u'=');
        bool assignment = equals > 0 && !first.at(0).isDigit();
        for (qsizetype i = 0; assignment && i < equals; ++i)
            assignment = first.at(i) == u'_' || (first.at(i).unicode() < 0x80 && first.at(i).isLetterOrNumber());
        static const QStringList reserved{"!",    "{",  "}",   "case", "do", "done", "elif",  "else",
                                          "esac", "fi", "for", "if",   "in", "then", "until", "while"};
        if (assignment || reserved.contains(first))
            return std::nullopt;
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> fields = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    if (fields.size() < 4)
        return 0;
    const int32_t listenPort = portFrom(fields[0]);
    const QString host = QString::fromUtf8(fields[1]);
    const int32_t connectPort = portFrom(fields[2]);
    const QString program = QString::fromUtf8(fields[3]);
    const std::optional<QString> certificate
        = fields.size() > 4 ? std::optional(QString::fromUtf8(fields[4])) : std::nullopt;

    const QStringList arguments = stunnelArguments(listenPort, host, connectPort, certificate);
    const QString port = QString::number(connectPort);
    // The host goes in after the listening port, so only a "<connectPort>" in it is filled in.
    const QString target
        = QString(host + QStringLiteral(":<connectPort>")).replace(QStringLiteral("<connectPort>"), port);
    QStringList expected{QStringLiteral("-c"), QStringLiteral("-d"),
                         QStringLiteral("127.0.0.1:") + QString::number(listenPort), QStringLiteral("-r"), target};
    if (certificate)
        expected << QStringLiteral("-p") << *certificate;
    FUZZ_CHECK(arguments == expected);

    const std::optional<QStringList> words = shellWords(posixShellCommand(program, arguments));
    FUZZ_CHECK(words.has_value());
    FUZZ_CHECK(*words == QStringList{program} + arguments);
    return 0;
}
