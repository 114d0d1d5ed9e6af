// Any bytes in the settings file: every key reads the same every time and as IniText reads the bytes,
// and as QSettings reads them wherever both read the file and QSettings reads the value as text. A
// save then succeeds and changes nothing but the value written (or adds its line); whatever read
// before reads the same after, also for QSettings; a file that does not read is moved aside byte for
// byte and a fresh one written.
#include "FuzzCheck.h"
#include "platform/IniText.h"
#include "platform/SettingsStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

using platform::IniText;

namespace {

const QString config = QStringLiteral("Config");
const QString none = QStringLiteral("<none>");
const QString keys[] = {QStringLiteral("PEMFILE"), QStringLiteral("UsePEMFILE"), QStringLiteral("VerifyServer")};

qint64 writes = 0;

// Removed when the run ends normally; a crash leaves it for a look.
QTemporaryDir& scratch()
{
    static QTemporaryDir folder;
    return folder;
}

void writeBytes(const QString& path, const QByteArray& content)
{
    static const QDateTime start = QDateTime::currentDateTimeUtc().addYears(-1);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(content) == content.size());
    // Flushed first: a write after the time is set would set it to now, which the last copy may share.
    FUZZ_CHECK(file.flush());
    FUZZ_CHECK(file.setFileTime(start.addMSecs(writes++), QFileDevice::FileModificationTime));
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

struct Line
{
    QByteArray text;
    QByteArray end; // the line end, empty for a last line without one

    bool operator==(const Line&) const = default;
};

QList<Line> linesOf(const QByteArray& content)
{
    QList<Line> lines;
    for (qsizetype start = 0; start < content.size();) {
        qsizetype end = start;
        while (end < content.size() && content.at(end) != '\n' && content.at(end) != '\r')
            ++end;
        qsizetype next = end;
        if (next < content.size())
            next += content.sliced(next).startsWith("\r\n") ? 2 : 1;
        lines.append({content.sliced(start, end - start), content.sliced(end, next - end)});
        start = next;
    }
    return lines;
}

QByteArray withoutBlanks(QByteArray text)
{
    while (text.startsWith(' ') || text.startsWith('\t'))
        text.remove(0, 1);
    while (text.endsWith(' ') || text.endsWith('\t'))
        text.chop(1);
    return text;
}

bool isHashComment(const QByteArray& line)
{
    return withoutBlanks(line).startsWith('#');
}

// QSettings reads a "#" line as a setting, and may read on past it from a quote.
bool hasHashComment(const QByteArray& content)
{
    for (const Line& line : linesOf(content))
        if (isHashComment(line.text))
            return true;
    return false;
}

// Whether QSettings reads some value of this text (which IniText reads) as a list: an element of one
// may be decoded as data of any type, which no reading here may meet.
bool hasList(const QByteArray& content)
{
    for (const Line& line : linesOf(content)) {
        const QByteArray text = withoutBlanks(line.text);
        if (text.isEmpty() || text.startsWith(';') || text.startsWith('#') || text.startsWith('['))
            continue;
        bool quoted = false;
        for (qsizetype i = text.indexOf('=') + 1; i < text.size(); ++i) {
            const char c = text.at(i);
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = !quoted;
            else if (c == ';' && !quoted)
                break;
            else if (c == ',' && !quoted)
                return true;
        }
    }
    return false;
}

// A copy with a time of change of its own, so that no earlier parse is served from QSettings' cache.
QString copyForQSettings(const QString& folder, const QByteArray& content)
{
    const QString copy = folder + QStringLiteral("/copy.ini");
    writeBytes(copy, content);
    return copy;
}

// QSettings' verdict on the structure alone, which decodes no value.
bool qsettingsCallsMalformed(const QString& folder, const QByteArray& content)
{
    return QSettings(copyForQSettings(folder, content), QSettings::IniFormat).status() == QSettings::FormatError;
}

// Every key of every section that QSettings keeps apart from the others (the section "" and [General]
// are one for it), as IniText and QSettings read it.
void readsAsQSettingsReads(const QString& folder, const IniText& ini)
{
    if (hasHashComment(ini.text()) || hasList(ini.text()))
        return;
    const QSettings settings(copyForQSettings(folder, ini.text()), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return;
    const IniText::Values values = ini.values();
    QStringList names = settings.allKeys();
    for (auto section = values.cbegin(); section != values.cend(); ++section)
        for (auto key = section->cbegin(); key != section->cend(); ++key)
            names.append(section.key() + QLatin1Char('/') + key.key());
    for (const QString& name : names) {
        const qsizetype slash = name.indexOf(u'/');
        const QString section = name.first(std::max<qsizetype>(slash, 0));
        const QString key = name.sliced(slash + 1);
        if (slash <= 0 || key.isEmpty() || section.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            continue;
        const QVariant theirs = settings.value(name);
        FUZZ_CHECK(theirs.isValid() == ini.value(section, key).has_value());
        if (theirs.isValid())
            FUZZ_CHECK(theirs.toString() == *ini.value(section, key));
    }
}

QByteArray keyOf(const QByteArray& line)
{
    return withoutBlanks(line.first(std::max<qsizetype>(line.indexOf('='), 0)));
}

// `after` holds the lines of `before` but for one line of `key` whose value changed, or but for lines
// added: blank ones, a [Config] line and one line of `key` (and the line end a last line lacked).
void onlyTheValueOrItsLineChanged(const QByteArray& before, const QByteArray& after, const QString& key)
{
    const QList<Line> old = linesOf(before);
    const QList<Line> now = linesOf(after);
    qsizetype same = 0;
    while (same < old.size() && same < now.size() && old[same] == now[same])
        ++same;
    qsizetype sameAtEnd = 0;
    while (sameAtEnd < old.size() - same && sameAtEnd < now.size() - same
           && old[old.size() - 1 - sameAtEnd] == now[now.size() - 1 - sameAtEnd])
        ++sameAtEnd;
    const QList<Line> removed = old.mid(same, old.size() - same - sameAtEnd);
    const QList<Line> added = now.mid(same, now.size() - same - sameAtEnd);
    const QByteArray keyBytes = key.toUtf8();
    if (removed.size() == 1 && added.size() == 1 && removed[0].end == added[0].end) {
        const QByteArray& was = removed[0].text;
        FUZZ_CHECK(keyOf(was) == keyBytes && !isHashComment(was));
        FUZZ_CHECK(added[0].text.startsWith(was.first(was.indexOf('=') + 1)));
        return;
    }
    qsizetype first = 0;
    if (removed.size() == 1) {
        FUZZ_CHECK(removed[0].end.isEmpty() && !added.isEmpty() && added[0].text == removed[0].text);
        first = 1;
    } else {
        FUZZ_CHECK(removed.isEmpty());
    }
    int keyLines = 0;
    for (qsizetype i = first; i < added.size(); ++i) {
        if (added[i].text.isEmpty() || added[i].text == "[Config]")
            continue;
        FUZZ_CHECK(added[i].text.startsWith(keyBytes + '='));
        ++keyLines;
    }
    FUZZ_CHECK(keyLines == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    // One configuration folder for all inputs. QSettings keeps what it parsed per path and parses again
    // only when the file's size or time of change differ; the inputs come faster than the clock ticks,
    // so every input gets a time of its own.
    const QString folder = scratch().path();
    FUZZ_CHECK(QDir().mkpath(folder)); // a sweep of the temporary folder may have taken it
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    const QString file = folder + QStringLiteral("/stunnel_plugin.ini");
    const QString broken = file + QStringLiteral(".broken");
    writeBytes(file, content);

    const std::optional<IniText> ini = IniText::parse(content);
    const auto store = platform::makeUserSettingsStore();
    for (const QString& key : keys) {
        const QString read = store->read(key, none);
        FUZZ_CHECK(read == (ini ? ini->value(config, key).value_or(none) : none));
        FUZZ_CHECK(platform::makeUserSettingsStore()->read(key, none) == read);
    }
    if (ini) {
        readsAsQSettingsReads(folder, *ini);
        // QSettings finds fault only with what IniText refuses too, "#" lines apart.
        FUZZ_CHECK(hasHashComment(content) || !qsettingsCallsMalformed(folder, content));
    }

    // The value written comes from the input's end: odd sizes take any UTF-16 code units (NULs, lone
    // surrogates), even ones UTF-8 text.
    const QByteArray tail = content.right(48);
    const QString value = size % 2
        ? QString::fromUtf16(reinterpret_cast<const char16_t*>(tail.constData()), tail.size() / 2)
        : QString::fromUtf8(tail);
    const QString& key = keys[(size / 2) % 3];
    QString error;
    if (!store->save(key, value, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        FUZZ_CHECK(false);
    }
    const QByteArray after = readBytes(file);
    const std::optional<IniText> saved = IniText::parse(after);
    FUZZ_CHECK(saved);
    FUZZ_CHECK(store->read(key, none) == value);
    if (ini) {
        IniText::Values expected = ini->values();
        expected[config][key] = value;
        FUZZ_CHECK(saved->values() == expected);
        FUZZ_CHECK(!QFileInfo::exists(broken));
        onlyTheValueOrItsLineChanged(content, after, key);
    } else {
        FUZZ_CHECK(readBytes(broken) == content);
        FUZZ_CHECK(after == "[Config]\n" + key.toUtf8() + '=' + IniText::escaped(value) + '\n');
    }
    readsAsQSettingsReads(folder, *saved);
    FUZZ_CHECK(QDir(folder).entryList({QStringLiteral(".stunnel_plugin.ini.*")}, QDir::Files | QDir::Hidden).isEmpty());
    QFile::remove(broken);
    QFile::remove(file);
    return 0;
}
