#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The stunnel argument list: client mode, listening on the loopback port, relaying to host:port,
// "-p" with the certificate file when one is given, and "-v 4 -A FILE" when the tunnel accepts only
// the server certificate in FILE. The placeholders of the template are filled in order (listening
// port, host, target port), each on the result of the one before.
QStringList stunnelArguments(int32_t listenPort, const QString& connectToHost, int32_t connectToPort,
                             const std::optional<QString>& certificateFile,
                             const std::optional<QString>& pinnedCertificate = std::nullopt);

// One line that a POSIX shell runs as exactly `program` with exactly `arguments`.
QString posixShellCommand(const QString& program, const QStringList& arguments);
