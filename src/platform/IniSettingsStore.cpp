#include "SettingsStore.h"

#include "IniFileCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

namespace {

const QString section = QStringLiteral("Config");
// Two short keys never come near this; a larger file is not one we wrote, and reading it would stall the window.
constexpr qint64 largestFile = 1024 * 1024;
constexpr int setAsideAttempts = 100;

enum class FileState { Absent, NotAFile, Unreadable, Malformed, WellFormed };

// A key that ends in "/" inside its section comes back from QSettings' save as "key\=", which hides
// its "=": the saved file would no longer read.
bool keysSurviveSave(const QStringList& keys)
{
    for (const QString& key : keys)
        if (key.endsWith(u'/') && key.indexOf(u'/') < key.size() - 1)
            return false;
    return true;
}

FileState inspect(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return FileState::Absent;
    if (!info.isFile())
        return FileState::NotAFile;
    if (info.size() > largestFile)
        return FileState::Malformed;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileState::Unreadable;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return FileState::Unreadable;
    if (content.size() > largestFile || !isWellFormedIni(content))
        return FileState::Malformed;
    const QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError || !keysSurviveSave(settings.allKeys()))
        return FileState::Malformed;
    return FileState::WellFormed;
}

// Moves the file to the first free name of path.broken, path.broken.1, ... so that nothing it held is lost.
bool setAside(const QString& path)
{
    for (int attempt = 0; attempt < setAsideAttempts; ++attempt) {
        QString target = path + QStringLiteral(".broken");
        if (attempt > 0)
            target += QLatin1Char('.') + QString::number(attempt);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        return QFile::rename(path, target);
    }
    return false;
}

// One INI file in the user's configuration folder; the folder is resolved on every use so that the
// environment in force at the call decides (tests point it at a temporary folder).
//
// The file is checked before QSettings sees it: QSettings reads a broken file only in part, and keeps
// that first parse for the process, reporting no error for it the next time. A file that fails the
// check is never parsed, so both keys read as their defaults, and it is moved aside before a save.
class IniSettingsStore final : public SettingsStore
{
public:
    QString read(const QString& key, const QString& defaultValue) const override
    {
        const QString path = filePath();
        if (inspect(path) != FileState::WellFormed)
            return defaultValue;
        QSettings settings(path, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError)
            return defaultValue;
        const QVariant value = settings.value(section + QLatin1Char('/') + key);
        return value.isValid() ? value.toString() : defaultValue;
    }

    bool save(const QString& key, const QString& value) override
    {
        const QString path = filePath();
        switch (inspect(path)) {
        case FileState::NotAFile:
            return false; // QSettings would report success in memory and drop the value
        case FileState::Unreadable:
        case FileState::Malformed:
            if (!setAside(path))
                return false; // kept as it is rather than rewritten
            break;
        case FileState::Absent:
        case FileState::WellFormed:
            break;
        }
        QSettings settings(path, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError)
            return false;
        settings.setValue(section + QLatin1Char('/') + key, value);
        settings.sync();
        return settings.status() == QSettings::NoError;
    }

private:
    static QString filePath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/stunnel_plugin.ini");
    }
};

} // namespace

std::unique_ptr<SettingsStore> makeUserSettingsStore()
{
    return std::make_unique<IniSettingsStore>();
}

} // namespace platform
