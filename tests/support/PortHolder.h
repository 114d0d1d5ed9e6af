#pragma once

#include <cstdint>
#include <vector>

// Holds TCP ports with real listening sockets until destroyed.
class PortHolder
{
public:
    PortHolder() = default;
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    ~PortHolder();

    // Listens on 0.0.0.0:port; false when the port could not be taken.
    bool hold(int32_t port);
    // Holds every port of [first, last]; false when any could not be taken.
    bool holdRange(int32_t first, int32_t last);
    void releaseAll();

private:
    std::vector<int> sockets_;
};

// True when a plain socket could bind the port on 0.0.0.0 right now.
bool portIsFree(int32_t port);
