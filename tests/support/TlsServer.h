#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Real TLS peers for the end-to-end tests, all on 127.0.0.1.

struct Listener
{
    QByteArray localAddress; // as the kernel's table writes it: hex address, colon, hex port
    QByteArray inode;
};

// The TCP sockets listening on `port`, from a kernel table (/proc/net/tcp or tcp6).
QList<Listener> listeners(const QString& table, int port);

// A TCP port the system hands out for the asking: far away from the tunnel's range.
int ephemeralPort();

// Sends `request` to 127.0.0.1:port and returns everything that comes back until the peer closes.
// Ends with a reset, so that no closed connection keeps the tunnel's port in use for a while.
QByteArray exchange(int port, const QByteArray& request);

// Makes a self-signed certificate and its unencrypted key with the real tool.
bool makeCertificate(const QString& subject, const QString& certificate, const QString& key);

// A TLS web server on 127.0.0.1 that answers with its own status page; standard input stays an
// open pipe, so the server keeps serving until it is killed.
bool startServer(QProcess& server, int port, const QStringList& options);

QByteArray readFile(const QString& path);
