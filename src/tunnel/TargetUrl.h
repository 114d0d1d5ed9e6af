#pragma once

#include <QString>

#include <cstdint>

// What the URL box names: the host and port stunnel connects to and the path of the local address.
struct TargetUrl
{
    enum class Outcome { Parsed, EmptyAddress, InvalidPort };

    Outcome outcome = Outcome::EmptyAddress;
    QString connectToHost; // Parsed: possibly empty, never holds "/"
    int32_t connectToPort = 0; // Parsed: a TCP port, 1 to 65535
    QString requestPath; // Parsed: always begins with "/"
    QString portText; // InvalidPort: the port text as it was cut, possibly empty; not a number or out of range
};

// Turns the whole text of the URL box (lines separated by CR LF) into a target. Pure: no state.
TargetUrl parseTargetUrl(const QString& text);

// The plain address on this machine that reaches the target through the tunnel on `listenPort`.
QString localAddress(int32_t listenPort, const QString& requestPath);
