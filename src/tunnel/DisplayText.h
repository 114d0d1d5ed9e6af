#pragma once

#include <QString>

// A message as a window can show it without stalling: at most `maxLines` lines of at most
// `maxLineLength` characters, what is left out cut from the middle and marked. Lines are separated
// by CR LF, as in every message. Text within the bounds comes back unchanged.
QString shortenedForDisplay(const QString& text, qsizetype maxLines = 16, qsizetype maxLineLength = 240);
