#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The stunnel argument list: client mode, listening on the loopback port, relaying to host:port,
// and "-p" with the certificate file when one is given. The placeholders of the template are
// filled in order (listening port, host, target port), each on the result of the one before.
QStringList stunnelArguments(int32_t listenPort, const QString& connectToHost, int32_t connectToPort,
                             const std::optional<QString>& certificateFile);

// One line that a POSIX shell runs as exactly `program` with exactly `arguments`.
QString posixShellCommand(const QString& program, const QStringList& arguments);
