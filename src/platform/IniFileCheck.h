#pragma once

#include <QByteArrayView>

namespace platform {

// True when `content` is an INI file that QSettings reads whole, as a person or QSettings itself
// writes one, and that a save through QSettings writes back in a form that reads the same: blank
// lines, ";" comments, [section] lines and key=value lines whose values are text, each complete on
// its own line. False for anything QSettings would read in part, read on across lines, or decode
// as data of another type (a value "@Variant(...)"), and for bytes that are not such text at all.
bool isWellFormedIni(QByteArrayView content);

} // namespace platform
