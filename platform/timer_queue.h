// The timers of an event loop, kept apart from how the loop waits: each
// system's loop asks how long it may wait and runs the timers that are due.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace stb {

class TTimerQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts a timer under the id the loop gave it, greater than any before.
  void Start(uint64_t id, int interval_ms, bool periodic, std::function<void()> fn);
  void Stop(uint64_t id);
  // When the nearest timer is due; none when no timer runs.
  std::optional<Clock::time_point> NextDue() const;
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
  using TEntry = std::pair<uint64_t, std::shared_ptr<TTimer>>;
  // The running timers in the order of their ids. A loop holds a handful, and
  // walking a vector needs no library code on the per-block path.
  std::vector<TEntry> timers_;
  std::vector<TEntry>::iterator Find(uint64_t id);  // end() when not running
  std::vector<std::pair<Clock::time_point, uint64_t>> due_;  // reused from turn to turn
};

}  // namespace stb
