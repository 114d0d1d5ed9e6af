#pragma once

#include <QString>

// What the user is told when a tunnel cannot be had, the same in the window and on the command line.
// Lines are separated by CR LF.
namespace tunnelmessages {

QString stunnelMissing(const QString& stunnelPath);
QString noFreePort();
QString certificateMissing();
QString emptyAddress();
QString invalidPort(const QString& portText);
QString launchFailed(const QString& description);

} // namespace tunnelmessages
