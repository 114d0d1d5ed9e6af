#pragma once

#include "Failure.h"
#include "Guid.h"
#include "Identity.h"

#include <QString>

#include <optional>

// The per-user component registry: an INI file that maps class names to class identifiers and class
// identifiers to the library that serves them, with entries for interfaces and libraries beside.
namespace automation::registry {

// The registry file, $XDG_CONFIG_HOME/automation/registry.ini, looked up anew at every call.
QString filePath();

// The class identifier registered for `className`, the name matched without regard to case.
std::optional<Guid> classIdOf(const QString& className);
// The absolute path of the library registered for `classId`; empty when there is none.
QString libraryOf(const Guid& classId);

// Writes the entries of every class, every creatable class's name, every interface and the library
// itself, naming `libraryPath` as the file that serves them. Fails (changing nothing) when the file
// cannot be read as a registry or cannot be written.
Status registerLibrary(const LibraryIdentity& identity, const QString& libraryPath);
// Removes those entries; a class name that now belongs to another class is left to it.
Status unregisterLibrary(const LibraryIdentity& identity);

} // namespace automation::registry
