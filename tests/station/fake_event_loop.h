// An event loop on a clock the test moves: timers fire and posted calls run
// only inside Advance, in time order.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>

#include "platform/event_loop.h"

namespace stb::testing {

class FakeEventLoop : public IEventLoop {
 public:
  using Clock = std::chrono::system_clock;

  TimerId StartTimer(int interval_ms, bool periodic, std::function<void()> fn) override {
    // A non-positive interval schedules nothing and returns 0, an id the shared counter never
    // hands out because it starts at 1.
    if (interval_ms <= 0) return 0;
    const TimerId id = next_++;
    timers_[id] = {now_ + std::chrono::milliseconds(interval_ms), interval_ms, periodic, std::move(fn)};
    return id;
  }
  void StopTimer(TimerId id) override { timers_.erase(id); }
  // Watches record nothing, so watched handles never fire here; the id still comes from the
  // timers' counter.
  WatchId Watch(TOsHandle, unsigned, std::function<void(unsigned)>) override { return next_++; }
  void SetWatchEvents(WatchId, unsigned) override {}
  void Unwatch(WatchId) override {}
  void Post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
  // Returns at once with the status Quit set, or -1 before any Quit; work only runs inside
  // Advance.
  int Run() override { return status_; }
  void Quit(int status) override {
    quit_ = true;
    status_ = status;
  }

  // Runs the posted calls, then every timer due within ms, in order.
  void Advance(int ms) {
    const Clock::time_point end = now_ + std::chrono::milliseconds(ms);
    RunPosted();
    for (;;) {
      auto due = timers_.end();
      // Scans for the earliest due timer each pass, because a callback may start or stop timers;
      // on equal due times the strict comparison keeps the lowest id.
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= end && (due == timers_.end() || it->second.due < due->second.due)) due = it;
      if (due == timers_.end()) break;
      // The clock moves first, so Now() inside the callback reads the due time.
      now_ = due->second.due;
      const TimerId id = due->first;
      // Copied because erasing a one-shot timer destroys the stored callback.
      auto fn = due->second.fn;
      // Rescheduled before the call: a 10 ms periodic timer under Advance(35) fires at 10, 20 and
      // 30, and may stop itself.
      if (due->second.periodic)
        due->second.due += std::chrono::milliseconds(due->second.interval);
      else
        timers_.erase(due);
      fn();
      (void)id;
      RunPosted();
    }
    now_ = end;
  }
  void RunPosted() {
    // Calls posted while these run are run too, until the queue stays empty.
    while (!posted_.empty()) {
      auto fn = std::move(posted_.front());
      posted_.pop_front();
      fn();
    }
  }

  Clock::time_point Now() const { return now_; }
  bool Quitted() const { return quit_; }
  int Status() const { return status_; }
  size_t Timers() const { return timers_.size(); }

 private:
  struct TTimer {
    Clock::time_point due;
    int interval;
    bool periodic;
    std::function<void()> fn;
  };
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(1'700'000'000));
  TimerId next_ = 1;
  std::map<TimerId, TTimer> timers_;
  std::deque<std::function<void()>> posted_;
  bool quit_ = false;
  int status_ = -1;
};

}  // namespace stb::testing
