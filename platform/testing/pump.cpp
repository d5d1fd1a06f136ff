/*
 * Runs the loop with a 1 ms periodic check that quits it once done() holds or the deadline passes,
 * then stops the check and returns done().
 */
#include "platform/testing/pump.h"

#include <chrono>

namespace stb::testing {

bool PumpUntil(IEventLoop& loop, const std::function<bool()>& done, int max_ms) {
  if (done()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  const auto check = loop.StartTimer(1, true, [&] {
    if (done() || std::chrono::steady_clock::now() >= deadline) loop.Quit(0);
  });
  loop.Run();
  loop.StopTimer(check);
  return done();
}

}  // namespace stb::testing
