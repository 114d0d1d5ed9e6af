#include "SettingsStore.h"

#include "IniText.h"
#include "SmallFile.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace platform {

namespace {

const QString section = QStringLiteral("Config");
// Three short keys never come near this; a larger file is not one we wrote, and reading it would stall the window.
constexpr qint64 largestFile = 1024 * 1024;

QString filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/stunnel_plugin.ini");
}

// One INI file in the user's configuration folder; the folder is resolved on every use so that the
// environment in force at the call decides (tests point it at a temporary folder). A file that breaks
// IniText's rules gives every key its default, and is set aside before a save.
class IniSettingsStore final : public SettingsStore
{
public:
    QString read(const QString& key, const QString& defaultValue) const override
    {
        const SmallFile file = readSmallFile(filePath(), largestFile);
        if (file.state != SmallFileState::Read)
            return defaultValue;
        const std::optional<IniText> ini = IniText::parse(file.content);
        return ini ? ini->value(section, key).value_or(defaultValue) : defaultValue;
    }

    bool save(const QString& key, const QString& value, QString* error) override
    {
        const QString path = filePath();
        const auto failed = [&](const QString& reason) {
            if (error)
                *error = QCoreApplication::translate("SettingsStore", "Could not save the settings to %1: %2")
                             .arg(path, reason);
            return false;
        };
        if (!IniText::isWritableName(key))
            return failed(
                QCoreApplication::translate("SettingsStore", "\"%1\" cannot be the name of a setting").arg(key));
        const SmallFile file = readSmallFile(path, largestFile);
        std::optional<IniText> ini;
        switch (file.state) {
        case SmallFileState::Absent:
        case SmallFileState::NotAFile: // replaceFile tells why it cannot take its place
            ini = IniText();
            break;
        case SmallFileState::Read:
            ini = IniText::parse(file.content);
            break;
        case SmallFileState::Unreadable:
        case SmallFileState::TooLarge:
            break;
        }
        const QByteArray text = ini.value_or(IniText()).withValue(section, key, value);
        if (ini && file.state == SmallFileState::Read && text == file.content)
            return true; // stored already: nothing to write, which also succeeds on a full disk
        QString reason;
        if (!replaceFile(path, text, ini ? QString() : path + QStringLiteral(".broken"), &reason))
            return failed(reason);
        return true;
    }
};

} // namespace

std::unique_ptr<SettingsStore> makeUserSettingsStore()
{
    return std::make_unique<IniSettingsStore>();
}

} // namespace platform
