#pragma once

#include "ProcessIdentity.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace tunnel {

struct TunnelLaunch
{
    bool listening = false;
    QString error; // what went wrong when the tunnel is not listening
    ProcessIdentity owner; // when listening: the process of this launch that holds the listener
    bool portTaken = false; // not listening because another program took the port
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
    // inherited, a mark of this launch in its environment that whatever it starts inherits) and
    // waits, bounded, until the listener on 127.0.0.1:`listenPort` belongs to this launch (the
    // started program or a daemon it forked) or the launch has failed: it ended with an error or
    // without listening, another program took the port, or the bound passed. A failed launch is
    // stopped entirely; a successful one is never stopped. Every process it started is collected
    // when it ends, however late.
    virtual TunnelLaunch start(const QString& program, const QStringList& arguments, int32_t listenPort) = 0;

    // True while `owner` runs and holds every listener that takes connections to 127.0.0.1:`listenPort`.
    virtual bool holdsListener(const ProcessIdentity& owner, int32_t listenPort) = 0;

    // Ends the tunnel of a launch that is no longer wanted, `owner` being its listener: TERM, a short
    // grace, then KILL. Returns once it has ended or the waits are over.
    virtual void stop(const ProcessIdentity& owner) = 0;
};

} // namespace tunnel
