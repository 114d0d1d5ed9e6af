#pragma once

#include "platform/automation/ServedObject.h"

#include <cstdint>

// The plug-in's one interface. Dual: callable by name or dispatch identifier through the object's
// late-bound members, and directly through these methods. Neither method changes the value behind
// its by-reference parameter.
class _plugin : public automation::ServedObject
{
public:
    // Keeps the host's main-window object, registers with the host and asks whether it is version 1.4.
    virtual automation::Status SetHost(automation::ObjectRef* newref) = 0;
    // 0 shows the window modally over the host and returns once it has closed; other values do nothing.
    virtual automation::Status StartUp(int16_t* intArg) = 0;
};
