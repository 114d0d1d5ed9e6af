#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// The local ports a tunnel may listen on, searched from the lowest up.
inline constexpr int32_t firstListenPort = 1030;
inline constexpr int32_t lastListenPort = 1230;

// The first port of the range for which `isFree` answers true; nothing when none does.
std::optional<int32_t> firstFreePort(const std::function<bool(int32_t)>& isFree);

namespace tunnel {
class ProbeSocket;
}

// True when a tunnel could listen on `port`: `probe` binds it and is closed again, never listening.
bool isFreePort(tunnel::ProbeSocket& probe, int32_t port);
