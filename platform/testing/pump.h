// Runs an event loop in a test until a condition holds.
#pragma once

#include <functional>

#include "platform/event_loop.h"

namespace stb::testing {

// Runs the loop until done() holds or max_ms have passed, looking at done()
// every millisecond; returns done().
bool PumpUntil(IEventLoop& loop, const std::function<bool()>& done, int max_ms = 20000);

}  // namespace stb::testing
