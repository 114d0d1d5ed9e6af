// Any bytes in the settings file: both keys read the same every time, a file that QSettings itself
// calls malformed gives the defaults, and a save loses nothing: the file is either kept with its other
// key or moved aside byte for byte.
#include "FuzzCheck.h"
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

namespace {

const QString pemFile = QStringLiteral("PEMFILE");
const QString usePemFile = QStringLiteral("UsePEMFILE");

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
    FUZZ_CHECK(file.setFileTime(start.addMSecs(writes++), QFileDevice::FileModificationTime));
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// QSettings' own verdict on the bytes, from a copy with a time of change of its own, so that no
// earlier parse is served from QSettings' cache.
bool qsettingsCallsMalformed(const QString& folder, const QByteArray& content)
{
    const QString copy = folder + QStringLiteral("/copy.ini");
    writeBytes(copy, content);
    return QSettings(copy, QSettings::IniFormat).status() == QSettings::FormatError;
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

    const auto store = platform::makeUserSettingsStore();
    const QString pem = store->read(pemFile, QStringLiteral("<none>"));
    const QString use = store->read(usePemFile, QStringLiteral("<none>"));
    FUZZ_CHECK(platform::makeUserSettingsStore()->read(pemFile, QStringLiteral("<none>")) == pem);
    FUZZ_CHECK(platform::makeUserSettingsStore()->read(usePemFile, QStringLiteral("<none>")) == use);
    if (qsettingsCallsMalformed(folder, content))
        FUZZ_CHECK(pem == QStringLiteral("<none>") && use == QStringLiteral("<none>"));

    FUZZ_CHECK(store->save(usePemFile, QStringLiteral("1")));
    FUZZ_CHECK(store->read(usePemFile, QStringLiteral("<none>")) == QStringLiteral("1"));
    if (QFileInfo::exists(broken)) {
        FUZZ_CHECK(readBytes(broken) == content);
        FUZZ_CHECK(pem == QStringLiteral("<none>") && use == QStringLiteral("<none>"));
        FUZZ_CHECK(store->read(pemFile, QStringLiteral("<none>")) == QStringLiteral("<none>"));
    } else {
        FUZZ_CHECK(store->read(pemFile, QStringLiteral("<none>")) == pem);
    }
    QFile::remove(broken);
    QFile::remove(file);
    return 0;
}
