#pragma once

#include "platform/ProcessIdentity.h"

#include <QProcess>

#include <cstdint>

// A real process that listens on 127.0.0.1, on a port the system picked, standing in for a tunnel
// (with a launch mark in its environment, as a started tunnel has) or for another program's listener
// (without one). It is stopped, by its id, when this object goes.
class ListenerProcess
{
public:
    enum class OnTerm {
        End,
        Ignore,
        EndAfterASecond, // as a tunnel that closes its connections first
    };
    enum class Mark { Launch, None };

    explicit ListenerProcess(OnTerm onTerm = OnTerm::End, Mark mark = Mark::Launch);
    ~ListenerProcess();
    ListenerProcess(const ListenerProcess&) = delete;
    ListenerProcess& operator=(const ListenerProcess&) = delete;

    // True once the process listens; port() and identity() are then valid.
    bool listening() const { return port_ > 0; }
    int32_t port() const { return port_; }
    tunnel::ProcessIdentity identity() const { return identity_; }
    // Kills the process and collects it; its identity then names no running process.
    void end();

private:
    QProcess process_;
    int32_t port_ = 0;
    tunnel::ProcessIdentity identity_;
};

// True while something accepts a connection on 127.0.0.1:port.
bool acceptsConnections(int32_t port);
// True when a new listener could take 127.0.0.1:port (address reuse on, as servers have it).
bool canListenOn(int32_t port);
