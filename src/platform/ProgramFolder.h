#pragma once

#include <QString>

namespace platform {

// The folder that holds the file this code was loaded from: the program for Dravel, the library
// for the plug-in. Absolute, without a trailing separator.
QString programFolder();

// The file names that the programs expect in their folder, as this operating system spells them.
QString stunnelFileName();
QString commandFileName();
QString helpFileName();

// Appends a file name to a folder with this system's separator.
QString inFolder(const QString& folder, const QString& fileName);

} // namespace platform
