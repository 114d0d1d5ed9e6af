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
    // Stores `value` under `key`; false when the store could not be written (nothing else is changed).
    // A store that cannot be read is set aside whole, never overwritten, before a fresh one is written.
    virtual bool save(const QString& key, const QString& value) = 0;
};

// The store in the user's configuration folder, looked up anew at every call. A file that cannot be
// read goes aside as stunnel_plugin.ini.broken (or .broken.1, .broken.2, ... when that name is taken).
std::unique_ptr<SettingsStore> makeUserSettingsStore();

} // namespace platform
