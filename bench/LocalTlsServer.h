#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>

// `openssl s_server` on 127.0.0.1 with a fresh self-signed certificate for 127.0.0.1, answering
// with its status page, on a port the kernel hands out. Stopped with the object.
class LocalTlsServer
{
public:
    LocalTlsServer() = default;
    LocalTlsServer(const LocalTlsServer&) = delete;
    LocalTlsServer& operator=(const LocalTlsServer&) = delete;
    ~LocalTlsServer();

    bool start();

    int32_t port = 0;

private:
    QTemporaryDir folder_;
    QProcess server_;
};
