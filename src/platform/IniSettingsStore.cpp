#include "SettingsStore.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

namespace {

const QString section = QStringLiteral("Config");

// One INI file in the user's configuration folder; the folder is resolved on every use so that the
// environment in force at the call decides (tests point it at a temporary folder).
class IniSettingsStore final : public SettingsStore
{
public:
    QString read(const QString& key, const QString& defaultValue) const override
    {
        const QString path = filePath();
        if (!QFileInfo(path).isFile())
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
        const QFileInfo info(path);
        if (info.exists() && !info.isFile())
            return false; // QSettings would report success in memory and drop the value
        QSettings settings(path, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError)
            return false; // a file we cannot parse is kept as it is rather than rewritten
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
