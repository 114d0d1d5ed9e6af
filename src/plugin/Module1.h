#pragma once

#include "platform/automation/ObjectRef.h"
#include "platform/automation/Value.h"

// What the plug-in has learnt about its host: the host's main-window object and whether the host
// is version 1.4. Written only by SetHost; the window reads it.
struct HostLink
{
    automation::ObjectRef host; // absent until SetHost
    automation::VbBool hostIs14 = automation::VbFalse; // only ever goes from false to true
};

namespace Module1 {
// The one host link of this loaded library (or program), shared by every plug-in object.
HostLink& hostLink();
} // namespace Module1
