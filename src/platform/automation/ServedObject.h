#pragma once

#include "Object.h"

// Bookkeeping of a component library: what of it is in use, so that it can answer truthfully whether it
// may be unloaded. Each library that links the server frame has counts of its own.
namespace automation::server {

// Marks the library as in use for as long as it exists; served objects and class factories hold one.
class LiveToken
{
public:
    LiveToken();
    ~LiveToken();
    LiveToken(const LiveToken&) = delete;
    LiveToken& operator=(const LiveToken&) = delete;
};

// How many live tokens there are now.
int liveCount();
// Takes or gives back a hold on the library that does not belong to any object; giving back more than
// was taken is ignored.
void lockLibrary(bool lock);
// How many such holds there are now.
int lockCount();

} // namespace automation::server

namespace automation {

// Base of the objects a component library hands out: while one lives, the library is not unloaded.
class ServedObject : public Object
{
private:
    server::LiveToken token_;
};

} // namespace automation
