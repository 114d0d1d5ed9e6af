#pragma once

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <vector>

// What the benchmarks compare with: the 3.x wrapper's own start, and the helpers they share.

using BenchClock = std::chrono::steady_clock;

double millisecondsSince(BenchClock::time_point start);

double median(std::vector<double> values);

// True once something listens on 127.0.0.1:port: a bind with address reuse then fails, while the
// tunnel's own bind, also with address reuse, is never hindered by it.
bool listensOn(int32_t port);

// Waits up to five seconds until nothing listens on 127.0.0.1:port any more.
bool awaitFree(int32_t port);

struct WrapperTimes
{
    double listening = -1; // from exec until its listener is there
    double detached = -1; // from exec until the started process has exited, leaving its daemon
    bool portLost = false; // another program held or took the port: the round goes again
};

// One start of the wrapper `program` as a user would run it, started as a launch starts it
// (session, streams, descriptors, signals) and timed from exec; its processes are stopped again
// through the launch mark they carry, and the port awaited free.
WrapperTimes wrapperStart(const QByteArray& program, const QStringList& arguments, int32_t port);
