#include "platform/timer_queue.h"

#include <algorithm>

#include "platform/hot_path.h"

namespace stb {

void TTimerQueue::Start(uint64_t id, int interval_ms, bool periodic, std::function<void()> fn) {
  auto t = std::make_shared<TTimer>();
  t->interval = std::chrono::milliseconds(interval_ms);
  t->due = Clock::now() + t->interval;
  t->periodic = periodic;
  t->fn = std::move(fn);
  // The loop's ids only grow, so a new timer goes in at the end.
  timers_.emplace_back(id, std::move(t));
}

std::vector<TTimerQueue::TEntry>::iterator TTimerQueue::Find(uint64_t id) {
  const auto it = std::lower_bound(timers_.begin(), timers_.end(), id,
                                   [](const TEntry& e, uint64_t key) { return e.first < key; });
  return it != timers_.end() && it->first == id ? it : timers_.end();
}

void TTimerQueue::Stop(uint64_t id) {
  const auto it = Find(id);
  if (it != timers_.end()) timers_.erase(it);
}

std::optional<TTimerQueue::Clock::time_point> TTimerQueue::NextDue() const {
  if (timers_.empty()) return std::nullopt;
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [id, t] : timers_) next = std::min(next, t->due);
  return next;
}

STB_HOT long long TTimerQueue::MillisecondsToNext() const {
  const auto next = NextDue();
  if (!next) return -1;
  const auto left = *next - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return std::min<long long>(ms, 24 * 3600 * 1000);
}

void TTimerQueue::RunDue(const std::function<bool()>& keep_going, const std::function<void()>& before_each) {
  if (timers_.empty()) return;
  const Clock::time_point now = Clock::now();
  due_.clear();
  for (const auto& [id, t] : timers_)
    if (t->due <= now) due_.emplace_back(t->due, id);
  if (due_.empty()) return;
  std::sort(due_.begin(), due_.end());
  // A call may start or stop timers, and run a nested loop that runs this
  // again: the due list is copied out first.
  const auto due = due_;
  for (const auto& [when, id] : due) {
    if (!keep_going()) return;
    const auto it = Find(id);
    if (it == timers_.end()) continue;  // stopped by an earlier call
    const std::shared_ptr<TTimer> t = it->second;
    if (t->periodic) {
      // The next period counts from its due time; a loop that fell behind
      // skips the missed periods instead of firing them in a burst.
      t->due += t->interval;
      if (t->due <= now) t->due = now + t->interval;
    } else {
      timers_.erase(it);
    }
    if (before_each) before_each();
    t->fn();
  }
}

}  // namespace stb
