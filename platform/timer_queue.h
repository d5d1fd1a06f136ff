// The timers of an event loop, kept apart from how the loop waits: each
// system's loop asks how long it may wait and runs the timers that are due.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace stb {

class TTimerQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts a timer under the id the loop gave it.
  void Start(uint64_t id, int interval_ms, bool periodic, std::function<void()> fn);
  void Stop(uint64_t id) { timers_.erase(id); }
  void Restart(uint64_t id);
  // Milliseconds until the nearest timer is due, rounded up so that it is
  // due on waking and capped at a day; -1 when no timer runs.
  long long MillisecondsToNext() const;
  // Runs the timers due now in the order they fell due, while keep_going
  // allows; before_each runs before each timer's call.
  void RunDue(const std::function<bool()>& keep_going, const std::function<void()>& before_each = nullptr);

 private:
  struct TTimer {
    Clock::time_point due;
    Clock::duration interval{};
    bool periodic = false;
    std::function<void()> fn;
  };
  std::map<uint64_t, std::shared_ptr<TTimer>> timers_;
  std::vector<std::pair<Clock::time_point, uint64_t>> due_;  // reused from turn to turn
};

}  // namespace stb
