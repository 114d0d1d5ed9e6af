/*
 * Runs openssl twice: one call, waited for, writes a key and certificate into the temporary
 * folder, then a long-lived `s_server` child loads them, and start() polls its port until it is
 * held.
 */
#include "LocalTlsServer.h"

#include "TlsServer.h"
#include "WrapperStart.h"

#include <thread>

LocalTlsServer::~LocalTlsServer()
{
    server_.terminate();
    if (!server_.waitForFinished(5000))
        server_.kill();
    // Reaps the process after kill(), and returns at once when the first wait already saw it end
    // or it was never started.
    server_.waitForFinished(5000);
}

bool LocalTlsServer::start()
{
    const QString key = folder_.filePath(QStringLiteral("key.pem"));
    const QString certificate = folder_.filePath(QStringLiteral("cert.pem"));
    QProcess request;
    request.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   key, "-out", certificate, "-days", "1", "-subj", "/CN=127.0.0.1"});
    if (!request.waitForFinished(30000) || request.exitCode() != 0)
        return false;
    port = ephemeralPort();
    server_.start(QStringLiteral("openssl"),
                  {"s_server", "-quiet", "-www", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-cert",
                   certificate, "-key", key});
    // s_server gives no signal when it is ready, so readiness is read from the port itself.
    const auto deadline = BenchClock::now() + std::chrono::seconds(5);
    while (!listensOn(port)) {
        if (BenchClock::now() > deadline || server_.state() == QProcess::NotRunning)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
