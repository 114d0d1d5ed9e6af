#pragma once

#include <QString>

#include <memory>

namespace platform {

// The per-user settings shared by both programs: application "stunnel_plugin", section "Config".
class SettingsStore
{
public:
    SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    virtual ~SettingsStore() = default;

    // The stored text of `key`, or `defaultValue` when it is absent or the store cannot be read
    // (missing, unreadable or malformed: then every key gives its default).
    virtual QString read(const QString& key, const QString& defaultValue) const = 0;
    // Stores `value` under `key`. False when the store could not be written, and then the store is as it
    // was and `error` says "Could not save the settings to PATH: REASON". A store that cannot be read is
    // set aside whole, never overwritten, before a fresh one is written.
    virtual bool save(const QString& key, const QString& value, QString* error = nullptr) = 0;
};

// The store in the user's configuration folder, looked up anew at every call, read and edited as
// IniText describes: a save changes only the value of the key it writes. A file that cannot be read
// goes aside as stunnel_plugin.ini.broken (or .broken.1, .broken.2, ... when that name is taken). A
// settings file that is a symbolic link is read where it points, but never written through or
// replaced: a save that would change it fails and says so.
std::unique_ptr<SettingsStore> makeUserSettingsStore();

} // namespace platform
