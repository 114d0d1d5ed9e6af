#pragma once

#include <QString>

// How the command line reports what went wrong: one line "Dravel: CAUSE", and the lines that explain
// it (stunnel's own words) below, indented by two spaces, so that scripts can read the cause alone.
namespace commandlinetext {

// `message` in the form of a failure; its lines may be separated by CR LF, as the window's are. A line
// that ends with a colon leads into the next one and is joined with it. Ends with a line break.
QString failure(const QString& message);

// The same for a warning: "Dravel: warning: ...".
QString warning(const QString& message);

} // namespace commandlinetext
