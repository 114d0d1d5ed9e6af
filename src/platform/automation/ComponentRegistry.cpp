/*
 * Keeps an INI file that leads from class names to class identifiers and from those to library
 * paths. A lookup takes two steps: classIdOf() finds the identifier in the section of names, then
 * libraryOf() reads the path from that class's own section. Registering and unregistering both go
 * through change(), which opens the file, applies the edit and syncs it. No QSettings object
 * outlives the call that opened it.
 */
#include "ComponentRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace automation::registry {

namespace {

const QString classNamesGroup = QStringLiteral("ClassNames");

// The prefix keeps class, interface and library sections apart even if two of them share an
// identifier.
QString classGroup(const Guid& id)
{
    return QStringLiteral("Class.") + id.toBareString();
}

QString interfaceGroup(const Guid& id)
{
    return QStringLiteral("Interface.") + id.toBareString();
}

QString libraryGroup(const Guid& id)
{
    return QStringLiteral("Library.") + id.toBareString();
}

QString text(std::string_view name)
{
    // A string_view need not end in a null character, so the length is passed along.
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

Failure cannotWrite(const QString& path)
{
    return {code::RegistrationFailed, QStringLiteral("Cannot write the component registry file %1").arg(path)};
}

// The stored spelling of a class name, found without regard to case.
QString storedClassName(QSettings& settings, const QString& className)
{
    // Groups nest, so callers must have closed their own group first; otherwise the names would be
    // sought inside it.
    settings.beginGroup(classNamesGroup);
    QString found;
    for (const QString& key : settings.childKeys())
        if (key.compare(className, Qt::CaseInsensitive) == 0)
            found = key;
    settings.endGroup();
    return found;
}

// Writes the library's section, then one per interface and class. Registering again overwrites the
// values under the same identifiers.
void writeLibrary(QSettings& settings, const LibraryIdentity& identity, const QString& libraryPath)
{
    settings.beginGroup(libraryGroup(identity.id));
    settings.setValue(QStringLiteral("Name"), text(identity.name));
    settings.setValue(QStringLiteral("Version"), versionText(identity.version));
    settings.setValue(QStringLiteral("Locale"), identity.locale);
    settings.setValue(QStringLiteral("Path"), libraryPath);
    settings.endGroup();

    for (const InterfaceEntry& entry : identity.interfaces) {
        settings.beginGroup(interfaceGroup(entry.id));
        settings.setValue(QStringLiteral("Name"), text(entry.name));
        settings.setValue(QStringLiteral("Version"), versionText(entry.version));
        settings.setValue(QStringLiteral("Flags"), flagsText(entry.flags));
        settings.setValue(QStringLiteral("LibraryId"), identity.id.toString());
        settings.endGroup();
    }

    for (const ClassEntry& entry : identity.classes) {
        const QString className = identity.classNameOf(entry);
        settings.beginGroup(classGroup(entry.id));
        settings.setValue(QStringLiteral("Name"), className);
        settings.setValue(QStringLiteral("Version"), versionText(entry.version));
        settings.setValue(QStringLiteral("Creatable"), entry.creatable);
        if (entry.defaultInterface)
            settings.setValue(QStringLiteral("DefaultInterface"), entry.defaultInterface->id.toString());
        settings.setValue(QStringLiteral("LibraryId"), identity.id.toString());
        // Repeated from the library's section because libraryOf() looks only in the class's
        // section.
        settings.setValue(QStringLiteral("Path"), libraryPath);
        settings.endGroup();
        // A class that cannot be created gets its section but no name entry from here, so it is
        // not offered to classIdOf().
        if (!entry.creatable)
            continue;
        // Keeps one spelling per name: if "lib.widget" is stored and "Lib.Widget" is registered,
        // the old key goes before the new one is written. The name then leads to the class
        // registered last, even if another class held it.
        const QString previous = storedClassName(settings, className);
        if (!previous.isEmpty())
            settings.remove(classNamesGroup + QLatin1Char('/') + previous); // the same name in another case
        settings.setValue(classNamesGroup + QLatin1Char('/') + className, entry.id.toString());
    }
}

// Undoes writeLibrary() section by section. Removing a section that is not there does nothing, so
// a partly registered library can be removed too.
void removeLibrary(QSettings& settings, const LibraryIdentity& identity)
{
    for (const ClassEntry& entry : identity.classes) {
        settings.remove(classGroup(entry.id));
        const QString stored = storedClassName(settings, identity.classNameOf(entry));
        if (stored.isEmpty())
            continue;
        const QString key = classNamesGroup + QLatin1Char('/') + stored;
        // The name may since have been registered for another class; it is removed only while it
        // still leads to this one.
        if (Guid::fromString(settings.value(key).toString()) == entry.id)
            settings.remove(key);
    }
    for (const InterfaceEntry& entry : identity.interfaces)
        settings.remove(interfaceGroup(entry.id));
    settings.remove(libraryGroup(identity.id));
}

// Opens the file for a change and applies it; nothing is written when the file is not a readable registry.
template <typename Change> Status change(Change&& apply)
{
    const QString path = filePath();
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return cannotWrite(path); // QSettings would accept the change in memory and drop it
    // Succeeds as well when the folder is already there.
    if (!QDir().mkpath(info.absolutePath()))
        return cannotWrite(path);
    QSettings settings(path, QSettings::IniFormat);
    // QSettings has parsed the file on opening, so a malformed one shows here, before the edit is
    // applied.
    if (settings.status() != QSettings::NoError)
        return Failure{code::RegistrationFailed,
                       QStringLiteral("The component registry file %1 cannot be read").arg(path)};
    apply(settings);
    // Edits stay in memory until they are synced, so only the status after this call tells whether
    // they reached the file.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return cannotWrite(path);
    return Status::success();
}

} // namespace

// Only names the file; its folder is made by change() when something is to be written.
QString filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/automation/registry.ini");
}

std::optional<Guid> classIdOf(const QString& className)
{
    const QString path = filePath();
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QSettings settings(path, QSettings::IniFormat);
    const QString stored = storedClassName(settings, className);
    if (stored.isEmpty())
        return std::nullopt;
    // Reads by the stored spelling, not the caller's: a request for "LIB.WIDGET" reads the key
    // "Lib.Widget".
    return Guid::fromString(settings.value(classNamesGroup + QLatin1Char('/') + stored).toString());
}

// Empty when the file, the class's section or its path is absent; createObject() reports that as a
// class not registered.
QString libraryOf(const Guid& classId)
{
    const QString path = filePath();
    if (!QFileInfo(path).isFile())
        return QString();
    QSettings settings(path, QSettings::IniFormat);
    return settings.value(classGroup(classId) + QStringLiteral("/Path")).toString();
}

Status registerLibrary(const LibraryIdentity& identity, const QString& libraryPath)
{
    // Capturing by reference is enough, since change() applies the edit before it returns.
    return change([&](QSettings& settings) { writeLibrary(settings, identity, libraryPath); });
}

Status unregisterLibrary(const LibraryIdentity& identity)
{
    // Without this test, change() would make the registry's folder merely to remove nothing from
    // it.
    if (!QFileInfo::exists(filePath()))
        return Status::success(); // nothing was ever registered
    return change([&](QSettings& settings) { removeLibrary(settings, identity); });
}

} // namespace automation::registry
