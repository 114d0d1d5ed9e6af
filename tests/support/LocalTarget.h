#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

struct ssl_ctx_st;

// A target that takes TLS connections, as the check of the target wants one: a server in this process on
// 127.0.0.1, at a port the system hands out far from the tunnel's range, with a self-signed certificate for
// "localhost" made at its start. Each connection gets a handshake, is read until the client closes it, and
// is closed. The server stops when this object goes.
class LocalTarget
{
public:
    // What one connection brought.
    struct Visit
    {
        bool handshake = false; // the TLS handshake completed
        QByteArray serverName; // the name the client indicated; empty without one
        qint64 dataBytes = 0; // application data the client sent
        bool closeNotify = false; // the client ended the connection with a close_notify
    };

    LocalTarget();
    LocalTarget(const LocalTarget&) = delete;
    LocalTarget& operator=(const LocalTarget&) = delete;
    ~LocalTarget();

    int port() const { return port_; } // 0 when the server could not be set up
    // "127.0.0.1:PORT" followed by `path`, as typed without a scheme.
    QString address(const QString& path = {}) const;
    // The same behind "https://".
    QString url(const QString& path = {}) const { return QStringLiteral("https://") + address(path); }

    // The connections that have ended, once there are `count` of them or `timeoutMs` has passed.
    QList<Visit> visits(int count, int timeoutMs = 5000) const;

private:
    void serve();
    Visit visit(int fd) const;
    // Waits until `fd` is ready for `events`; false when the server stops or `timeoutMs` passes.
    bool waitFor(int fd, short events, int timeoutMs) const;

    int fd_ = -1;
    int wake_ = -1;
    int port_ = 0;
    ssl_ctx_st* context_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    QList<Visit> visits_;
    std::thread thread_;
};
