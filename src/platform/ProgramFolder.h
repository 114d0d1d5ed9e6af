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

// The per-user folder for files the programs write for the user where the program folder cannot be
// written: $XDG_DATA_HOME/dravel, by default ~/.local/share/dravel. Not made here.
QString userDataFolder();

// Where the command file goes: into `programFolder` when a file can be made there, else into the
// user's data folder, which is made when missing. Never fails; the write itself still may.
QString commandFilePath(const QString& programFolder);

// Appends a file name to a folder with this system's separator.
QString inFolder(const QString& folder, const QString& fileName);

} // namespace platform
