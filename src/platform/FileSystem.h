#pragma once

#include <QString>

namespace platform {

// True when `path` names an existing file (links followed; hidden and read-only files count,
// folders and dangling links do not). An empty path is never looked up.
bool isExistingFile(const QString& path);

// True when a new file can be made in `folder`. Found out by making one and removing it again, since
// file modes do not tell (they do not stop the superuser, nor say that a file system is read-only).
bool canCreateFileIn(const QString& folder);

// Replaces the file at `path` with the one line `line` and this system's line end: written whole to a
// new file beside it, then renamed over it, so that a failed write leaves the old file as it was and
// a link in its place is replaced, never written through. A file the user may not write keeps its
// content. False when any step failed, with the reason in `error` when given.
bool writeTextLine(const QString& path, const QString& line, QString* error = nullptr);

} // namespace platform
