#pragma once

#include <functional>

// Runs `work` on a thread of its own and returns once it has ended. Meanwhile the events of this thread
// keep being handled when it runs the application's event loop, so that windows repaint; anywhere else
// (no application object, another thread) it simply waits.
void runWhileHandlingEvents(const std::function<void()>& work);
