#include "TlsServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The TCP sockets listening on `port`, from a kernel table (/proc/net/tcp or tcp6).
QList<Listener> listeners(const QString& table, int port)
{
    const QByteArray portSuffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QList<Listener> found;
    const QList<QByteArray> lines = readFile(table).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() > 9 && fields[3] == "0A" && fields[1].endsWith(portSuffix))
            found.append({fields[1], fields[9]});
    }
    return found;
}

// A TCP port the system hands out for the asking: far away from the tunnel's range.
int ephemeralPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Sends `request` to 127.0.0.1:port and returns everything that comes back until the peer closes.
// Ends with a reset, so that no closed connection keeps the tunnel's port in use for a while.
QByteArray exchange(int port, const QByteArray& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    QByteArray reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) == request.size()) {
        QDeadlineTimer deadline(10000);
        pollfd wait{fd, POLLIN, 0};
        char buffer[4096];
        while (::poll(&wait, 1, static_cast<int>(deadline.remainingTime())) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            reply.append(buffer, n);
        }
    }
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    return reply;
}

// Makes a self-signed certificate and its unencrypted key with the real tool.
bool makeCertificate(const QString& subject, const QString& certificate, const QString& key)
{
    QProcess request;
    request.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-days", "1", "-keyout", key,
                   "-out", certificate});
    return request.waitForFinished(60000) && request.exitStatus() == QProcess::NormalExit && request.exitCode() == 0;
}

// A TLS web server on 127.0.0.1 that answers with its own status page; standard input stays an
// open pipe, so the server keeps serving until it is killed.
bool startServer(QProcess& server, int port, const QStringList& options)
{
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("openssl"),
                 QStringList{"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-www"} + options);
    if (!server.waitForStarted())
        return false;
    QDeadlineTimer deadline(10000);
    while (listeners(QStringLiteral("/proc/net/tcp"), port).isEmpty() && !deadline.hasExpired())
        QThread::msleep(20);
    return !listeners(QStringLiteral("/proc/net/tcp"), port).isEmpty();
}
