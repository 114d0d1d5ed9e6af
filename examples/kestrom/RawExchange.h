#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

// One raw request over a plain TCP connection: everything the server answers until it closes the
// connection, the time limit passes or the answer grows too long.
struct RawAnswer
{
    bool ok = false;
    QByteArray bytes; // what arrived, also when the exchange stopped early
    QString error; // why it failed or stopped early; empty when the server closed the connection
};

// Sends `request` to `ipv4Address`:`port`. Only numeric IPv4 addresses: the plug-in's addresses always are,
// and no name lookup can then stall the window.
RawAnswer exchange(const QString& ipv4Address, uint16_t port, const QByteArray& request,
                   std::chrono::milliseconds limit = std::chrono::seconds(5));
