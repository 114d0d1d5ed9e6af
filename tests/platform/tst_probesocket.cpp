#include "PortHolder.h"
#include "platform/TunnelServices.h"

#include <QFile>
#include <QTest>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket bound to `host` (network order) at `port`, 0 for one the system hands out; -1 when it failed.
int boundSocket(uint32_t host, int port, bool reuse)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = host;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int portOf(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? ntohs(address.sin_port) : 0;
}

// A port nobody uses right now, as the system hands them out: far from the tunnel's range, which other
// programs on this machine may be using.
int unusedPort()
{
    const int fd = boundSocket(htonl(INADDR_ANY), 0, false);
    const int port = fd >= 0 ? portOf(fd) : 0;
    ::close(fd);
    return port;
}

bool probe(int port)
{
    auto ws = platform::makeProbeSocket();
    const bool bound = ws->setLocalPort(port) && ws->bind();
    ws->close();
    return bound;
}

// True when the kernel's table holds a connection in TIME-WAIT whose local port is `port`.
bool inTimeWait(int port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray localPort = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() > 3 && fields[1].endsWith(localPort) && fields[3] == "06")
            return true;
    }
    return false;
}

// Leaves a connection in TIME-WAIT on the listener's own port, as a tunnel's port is after it relayed a
// request: the listener's side closes first, so the listener's side waits. Answers the port, or 0.
int portLeftInTimeWait(bool listenerReuse)
{
    const int listener = boundSocket(htonl(INADDR_LOOPBACK), 0, listenerReuse);
    if (listener < 0 || ::listen(listener, 4) != 0)
        return 0;
    const int port = portOf(listener);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool done = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int accepted = done ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (accepted >= 0) {
        ::close(accepted);
        pollfd wait{client, POLLIN, 0};
        char byte = 0;
        done = ::poll(&wait, 1, 1000) == 1 && ::recv(client, &byte, 1, 0) == 0; // the close arrived
    }
    ::close(client);
    ::close(listener);
    return done && accepted >= 0 ? port : 0;
}

} // namespace

class tst_ProbeSocket : public QObject
{
    Q_OBJECT

private slots:
    void freePortBindsAndIsReleased();
    void heldPortRefusesThenNextProbeWorks();
    void listenerOnLoopbackOnlyMakesPortBusy_data();
    void listenerOnLoopbackOnlyMakesPortBusy();
    void timeWaitCountsOnlyWhereTheTunnelCouldNotListen_data();
    void timeWaitCountsOnlyWhereTheTunnelCouldNotListen();
    void numbersThatAreNoPortAreRefused_data();
    void numbersThatAreNoPortAreRefused();
};

void tst_ProbeSocket::freePortBindsAndIsReleased()
{
    const int port = unusedPort();
    QVERIFY(port > 0);
    auto ws = platform::makeProbeSocket();
    for (int round = 0; round < 2; ++round) {
        QVERIFY(ws->setLocalPort(port));
        QVERIFY(ws->bind());
        QVERIFY(!portIsFree(port)); // bound means held
        ws->close();
        QVERIFY(portIsFree(port));
    }
    ws->close(); // closing twice is harmless
}

void tst_ProbeSocket::heldPortRefusesThenNextProbeWorks()
{
    const int held = unusedPort();
    PortHolder holder;
    QVERIFY(holder.hold(held));
    auto ws = platform::makeProbeSocket();
    QVERIFY(ws->setLocalPort(held));
    QVERIFY(!ws->bind());
    ws->close();
    const int free = unusedPort();
    QVERIFY(ws->setLocalPort(free));
    QVERIFY(ws->bind());
    ws->close();
    QVERIFY(portIsFree(free));
}

void tst_ProbeSocket::listenerOnLoopbackOnlyMakesPortBusy_data()
{
    QTest::addColumn<bool>("listenerReuse");
    QTest::newRow("listener_with_address_reuse_as_the_tunnel_has") << true;
    QTest::newRow("listener_without_address_reuse") << false;
}

void tst_ProbeSocket::listenerOnLoopbackOnlyMakesPortBusy()
{
    QFETCH(bool, listenerReuse);
    const int listener = boundSocket(htonl(INADDR_LOOPBACK), 0, listenerReuse);
    QVERIFY(listener >= 0);
    QVERIFY(::listen(listener, 4) == 0);
    const int port = portOf(listener);
    const bool free = probe(port);
    ::close(listener);
    QVERIFY(!free);
}

void tst_ProbeSocket::timeWaitCountsOnlyWhereTheTunnelCouldNotListen_data()
{
    QTest::addColumn<bool>("listenerReuse");
    QTest::addColumn<bool>("free");
    // The tunnel's listener asks for address reuse, and so does the next tunnel on the port.
    QTest::newRow("left_by_a_listener_with_address_reuse_is_free") << true << true;
    // The kernel lets nobody listen there for a while, with or without address reuse.
    QTest::newRow("left_by_a_listener_without_address_reuse_is_busy") << false << false;
}

void tst_ProbeSocket::timeWaitCountsOnlyWhereTheTunnelCouldNotListen()
{
    QFETCH(bool, listenerReuse);
    QFETCH(bool, free);
    const int port = portLeftInTimeWait(listenerReuse);
    QVERIFY(port > 0);
    QVERIFY(inTimeWait(port));
    QVERIFY2(!portIsFree(port), "a bind without address reuse should fail on a port in TIME-WAIT");
    QCOMPARE(probe(port), free);
    QVERIFY(inTimeWait(port)); // the answer came while the connection was still waiting
}

void tst_ProbeSocket::numbersThatAreNoPortAreRefused_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("negative") << -1;
    QTest::newRow("above_the_largest_port") << 65536;
}

void tst_ProbeSocket::numbersThatAreNoPortAreRefused()
{
    QFETCH(int, port);
    QVERIFY(!platform::makeProbeSocket()->setLocalPort(port));
}

QTEST_GUILESS_MAIN(tst_ProbeSocket)
#include "tst_probesocket.moc"
