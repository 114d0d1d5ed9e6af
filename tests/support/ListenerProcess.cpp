/*
 * Runs a Python child that listens on a loopback port and prints its number, and probes loopback
 * ports with short-lived sockets. The constructor blocks until that line is read, then stores port
 * and identity together, so a failed start leaves both at their defaults. The destructor goes
 * through end(), which may also be called earlier and more than once.
 */
#include "ListenerProcess.h"

#include "platform/linux/LaunchMark.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The reaction to SIGTERM is set up before the port is printed, so whoever has read the port can
// send the signal at once and get the chosen behaviour.
const char* const listenerScript = R"(
import os, signal, socket, sys, time
if sys.argv[1] == "ignore":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
elif sys.argv[1] == "slow":
    def end_after_a_second(number, frame):
        time.sleep(1)
        os._exit(0)
    signal.signal(signal.SIGTERM, end_after_a_second)
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
while True:
    time.sleep(60)
)";

sockaddr_in loopback(int32_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

} // namespace

ListenerProcess::ListenerProcess(OnTerm onTerm, Mark mark)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString markName = QString::fromLatin1(platform::LaunchMark::variableName());
    environment.remove(markName); // one inherited from whoever started the tests
    if (mark == Mark::Launch) {
        const QString entry = QString::fromLatin1(platform::LaunchMark().environmentEntry());
        environment.insert(markName, entry.mid(markName.size() + 1));
    }
    process_.setProcessEnvironment(environment);
    const char* const onTermWord = onTerm == OnTerm::Ignore ? "ignore"
        : onTerm == OnTerm::EndAfterASecond                 ? "slow"
                                                            : "end";
    process_.start(QStringLiteral("python3"),
                   {QStringLiteral("-c"), QString::fromLatin1(listenerScript), QString::fromLatin1(onTermWord)});
    if (!process_.waitForStarted(5000))
        return;
    // The port is printed once the socket listens.
    while (!process_.canReadLine() && process_.waitForReadyRead(5000)) { }
    const int32_t port = process_.readLine().trimmed().toInt();
    const auto identity = platform::processIdentity(process_.processId());
    // toInt() gives 0 for an empty or non-numeric line, so a child that ended before printing its
    // port leaves listening() false.
    if (port > 0 && identity) {
        port_ = port;
        identity_ = *identity;
    }
}

ListenerProcess::~ListenerProcess()
{
    end();
}

void ListenerProcess::end()
{
    if (process_.state() != QProcess::NotRunning) {
        // SIGKILL, because the child may have been told to ignore SIGTERM; the wait then reaps it.
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool acceptsConnections(int32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool canListenOn(int32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    // Both calls must succeed: with address reuse, Linux can let two sockets bind one port as long
    // as neither listens.
    const bool free
        = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}
