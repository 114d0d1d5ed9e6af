#pragma once

#include <QString>

namespace platform {

// True when `path` names an existing file (links followed; hidden and read-only files count,
// folders and dangling links do not). An empty path is never looked up.
bool isExistingFile(const QString& path);

// Replaces the file at `path` with the one line `line` and this system's line end; false when any
// step failed. A file that cannot be opened keeps its earlier content.
bool writeTextLine(const QString& path, const QString& line);

} // namespace platform
