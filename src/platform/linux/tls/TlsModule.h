#pragma once

#include "tunnel/Reachability.h"

// The one entry of the module that holds the target check, loaded when the first check needs it, so
// that neither the window's start nor the commands that check nothing load the TLS library.
#define DRAVEL_TLS_MODULE_NAME "libDravelTls.so"
#define DRAVEL_TLS_FACTORY_NAME "dravelMakeTlsReachability"

// The check with the system's OpenSSL, each within `boundMs`; the caller owns it.
extern "C" __attribute__((visibility("default"))) tunnel::Reachability* dravelMakeTlsReachability(long long boundMs);
