#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace platform {

struct TunnelLaunch
{
    bool listening = false;
    QString error; // what went wrong when the tunnel is not listening
};

// Starts tunnel programs and tells whether they really came up.
class TunnelStarter
{
public:
    TunnelStarter() = default;
    TunnelStarter(const TunnelStarter&) = delete;
    TunnelStarter& operator=(const TunnelStarter&) = delete;
    virtual ~TunnelStarter() = default;

    // Starts `program` with `arguments` (no shell, own session, no terminal, only standard streams
    // inherited) and waits, bounded, until something listens on `listenPort` or the program has ended.
    // Listening means success; the started program is never stopped, whatever the outcome.
    virtual TunnelLaunch start(const QString& program, const QStringList& arguments, int32_t listenPort) = 0;
};

// The real starter; it waits about three seconds at most for the listener.
std::unique_ptr<TunnelStarter> makeTunnelStarter();

} // namespace platform
