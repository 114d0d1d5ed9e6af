#include "platform/TunnelServices.h"

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A TCP socket on 127.0.0.1 at a port the system hands out; listening with `backlog` when asked.
class LoopbackSocket
{
public:
    explicit LoopbackSocket(int backlog = -1)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0
            || (backlog >= 0 && ::listen(fd_, backlog) != 0))
            return;
        port_ = ntohs(address.sin_port);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int fd() const { return fd_; }
    int port() const { return port_; } // 0 when the socket could not be set up

private:
    int fd_ = -1;
    int port_ = 0;
};

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool waitReadable(int fd, int timeoutMs)
{
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, timeoutMs) == 1;
}

QString refused(int port)
{
    return QStringLiteral("could not connect to 127.0.0.1:%1: %2")
        .arg(port)
        .arg(QString::fromLocal8Bit(std::strerror(ECONNREFUSED)));
}

} // namespace

class tst_Reachability : public QObject
{
    Q_OBJECT

private slots:
    void listenerIsReachableAndGetsNothing_data();
    void listenerIsReachableAndGetsNothing();
    void ipv6ListenerIsReachable();
    void portWithoutListenerIsRefused();
    void unknownNameIsNotResolved_data();
    void unknownNameIsNotResolved();
    void numbersThatAreNoPortAreRefused_data();
    void numbersThatAreNoPortAreRefused();
    void fullAcceptQueueIsNoAnswerWithinTheBound();
};

void tst_Reachability::listenerIsReachableAndGetsNothing_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("by_address") << QStringLiteral("127.0.0.1");
    // Through the resolver: whatever other addresses the name has, one that takes the connection is enough.
    QTest::newRow("by_name") << QStringLiteral("localhost");
}

void tst_Reachability::listenerIsReachableAndGetsNothing()
{
    QFETCH(QString, host);
    LoopbackSocket listener(8);
    QVERIFY(listener.port() > 0);

    const tunnel::ReachAnswer answer = platform::makeReachability()->check(host, listener.port(), std::nullopt);
    QVERIFY2(answer.reachable, qPrintable(answer.failure));
    QVERIFY(answer.failure.isEmpty());

    // The check's connection is there, already closed from its side, and nothing came with it.
    QVERIFY(waitReadable(listener.fd(), 1000));
    const int accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    QVERIFY(accepted >= 0);
    QVERIFY(waitReadable(accepted, 1000));
    char byte = 0;
    const ssize_t received = ::recv(accepted, &byte, 1, 0);
    ::close(accepted);
    QCOMPARE(received, ssize_t(0));
}

void tst_Reachability::ipv6ListenerIsReachable()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        if (fd >= 0)
            ::close(fd);
        QSKIP("this machine has no IPv6 loopback address");
    }
    QVERIFY(::listen(fd, 8) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0);
    const tunnel::ReachAnswer answer
        = platform::makeReachability()->check(QStringLiteral("::1"), ntohs(address.sin6_port), std::nullopt);
    ::close(fd);
    QVERIFY2(answer.reachable, qPrintable(answer.failure));
}

void tst_Reachability::portWithoutListenerIsRefused()
{
    // Bound but not listening: the port stays ours and every connection to it is refused.
    LoopbackSocket closed;
    QVERIFY(closed.port() > 0);
    QElapsedTimer clock;
    clock.start();
    const tunnel::ReachAnswer answer
        = platform::makeReachability()->check(QStringLiteral("127.0.0.1"), closed.port(), std::nullopt);
    QVERIFY(!answer.reachable);
    QCOMPARE(answer.failure, refused(closed.port()));
    QVERIFY(clock.elapsed() < 1000);
}

void tst_Reachability::unknownNameIsNotResolved_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("named");
    // The reserved top-level name never resolves, with or without a network.
    QTest::newRow("reserved_invalid_name")
        << QStringLiteral("no-such-host.invalid") << QStringLiteral("no-such-host.invalid");
    QTest::newRow("empty_host") << QString() << QStringLiteral("an empty host name");
}

void tst_Reachability::unknownNameIsNotResolved()
{
    QFETCH(QString, host);
    QFETCH(QString, named);
    const tunnel::ReachAnswer answer = platform::makeReachability()->check(host, 443, std::nullopt);
    QVERIFY(!answer.reachable);
    const QString prefix = QStringLiteral("could not resolve %1: ").arg(named);
    QVERIFY2(answer.failure.startsWith(prefix) && answer.failure.size() > prefix.size(), qPrintable(answer.failure));
}

void tst_Reachability::numbersThatAreNoPortAreRefused_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -443;
    QTest::newRow("above_the_largest_port") << 65536;
}

void tst_Reachability::numbersThatAreNoPortAreRefused()
{
    QFETCH(int, port);
    const tunnel::ReachAnswer answer
        = platform::makeReachability()->check(QStringLiteral("127.0.0.1"), port, std::nullopt);
    QVERIFY(!answer.reachable);
    QCOMPARE(answer.failure, QStringLiteral("could not connect to 127.0.0.1:%1: there is no such TCP port").arg(port));
}

void tst_Reachability::fullAcceptQueueIsNoAnswerWithinTheBound()
{
    // A listener that never accepts, its queue filled by one connection: further handshakes go unanswered,
    // as they do towards a server behind a firewall that drops them.
    LoopbackSocket listener(0);
    QVERIFY(listener.port() > 0);
    const int filler = connectTo(listener.port());
    QVERIFY(filler >= 0);
    QVERIFY(waitReadable(listener.fd(), 1000)); // the filler sits in the queue

    QElapsedTimer clock;
    clock.start();
    const tunnel::ReachAnswer answer
        = platform::makeReachability(1000ms)->check(QStringLiteral("127.0.0.1"), listener.port(), std::nullopt);
    const qint64 elapsed = clock.elapsed();
    ::close(filler);
    QVERIFY(!answer.reachable);
    QCOMPARE(answer.failure, QStringLiteral("no answer from 127.0.0.1:%1 within 1 second").arg(listener.port()));
    QVERIFY2(elapsed >= 990 && elapsed < 2000, qPrintable(QString::number(elapsed)));
}

QTEST_GUILESS_MAIN(tst_Reachability)
#include "tst_reachability.moc"
