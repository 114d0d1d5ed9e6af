#pragma once

#include <QString>

// A target that takes TCP connections: a socket listening on 127.0.0.1 at a port the system hands out,
// far from the tunnel's range. It never accepts; the check of the target only needs the handshake.
class LocalTarget
{
public:
    LocalTarget();
    LocalTarget(const LocalTarget&) = delete;
    LocalTarget& operator=(const LocalTarget&) = delete;
    ~LocalTarget();

    int port() const { return port_; } // 0 when no socket could be set up
    // "127.0.0.1:PORT" followed by `path`, as typed without a scheme.
    QString address(const QString& path = {}) const;
    // The same behind "https://".
    QString url(const QString& path = {}) const { return QStringLiteral("https://") + address(path); }

private:
    int fd_ = -1;
    int port_ = 0;
};
