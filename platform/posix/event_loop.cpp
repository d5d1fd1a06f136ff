// The event loop on POSIX: one poll() per turn over the watched descriptors
// and a wake-up pipe, the nearest timer deciding how long it may wait. Calls
// posted from the loop's own thread cost no system call; another thread
// wakes the loop through the pipe, once per batch.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"

namespace stb {

namespace {

using Clock = std::chrono::steady_clock;

// Posted calls run in rounds: those posted while a round runs (a receive
// event's reply, say) run in the same turn, up to this many rounds, before
// the loop polls again.
constexpr int kPostedRounds = 16;

class TPosixEventLoop final : public IEventLoop {
 public:
  TPosixEventLoop() : loop_thread_(std::this_thread::get_id()) {
    if (::pipe(wake_) != 0)
      throw std::runtime_error(std::string("Cannot make the event loop's pipe: ") + std::strerror(errno));
    for (int fd : wake_) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ~TPosixEventLoop() override {
    for (int fd : wake_) ::close(fd);
  }

  TimerId StartTimer(int interval_ms, bool periodic, std::function<void()> fn) override {
    if (interval_ms <= 0) return 0;
    auto t = std::make_shared<TTimer>();
    t->interval = std::chrono::milliseconds(interval_ms);
    t->due = Clock::now() + t->interval;
    t->periodic = periodic;
    t->fn = std::move(fn);
    const TimerId id = next_id_++;
    timers_.emplace(id, std::move(t));
    return id;
  }

  void StopTimer(TimerId id) override { timers_.erase(id); }

  WatchId Watch(TOsHandle handle, unsigned events, std::function<void(unsigned)> fn) override {
    auto w = std::make_shared<TWatch>();
    w->fd = static_cast<int>(handle);
    w->events = events;
    w->fn = std::move(fn);
    const WatchId id = next_id_++;
    watches_.emplace(id, std::move(w));
    return id;
  }

  void SetWatchEvents(WatchId id, unsigned events) override {
    const auto it = watches_.find(id);
    if (it != watches_.end()) it->second->events = events;
  }

  void Unwatch(WatchId id) override { watches_.erase(id); }

  void Post(std::function<void()> fn) override {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(std::move(fn));
      // The loop's own thread looks at the queue before it waits again.
      if (std::this_thread::get_id() != loop_thread_ && !woken_) wake = woken_ = true;
    }
    if (wake) {
      const char c = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    }
  }

  // Runs on the thread that made the loop.
  int Run() override {
    while (!quit_) Turn();
    quit_ = false;
    return status_;
  }

  // A Quit while no Run is active makes the next Run return at once.
  void Quit(int status) override {
    quit_ = true;
    status_ = status;
  }

 private:
  struct TTimer {
    Clock::time_point due;
    Clock::duration interval{};
    bool periodic = false;
    std::function<void()> fn;
  };
  struct TWatch {
    int fd = -1;
    unsigned events = 0;
    std::function<void(unsigned)> fn;
  };

  void Turn() {
    RunPosted();
    if (quit_) return;
    Wait(PollTimeout());
    if (quit_) return;
    RunDueTimers();
  }

  // Milliseconds poll may wait: none while calls are queued, else until the
  // nearest timer is due (rounded up, so that it is due on waking).
  int PollTimeout() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!posted_.empty()) return 0;
    }
    if (timers_.empty()) return -1;
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [id, t] : timers_) next = std::min(next, t->due);
    const auto left = next - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 24 * 3600 * 1000));
  }

  void Wait(int timeout_ms) {
    fds_.clear();
    ids_.clear();
    fds_.push_back({wake_[0], POLLIN, 0});
    for (const auto& [id, w] : watches_) {
      short want = 0;
      if (w->events & kReadable) want |= POLLIN;
      if (w->events & kWritable) want |= POLLOUT;
      if (want == 0) continue;
      fds_.push_back({w->fd, want, 0});
      ids_.push_back(id);
    }
    const int n = ::poll(fds_.data(), static_cast<nfds_t>(fds_.size()), timeout_ms);
    if (n <= 0) return;  // time-out, or a signal interrupted the wait
    if (fds_[0].revents != 0) DrainWakeups();
    for (size_t i = 1; i < fds_.size() && !quit_; ++i) {
      if (fds_[i].revents != 0) Dispatch(ids_[i - 1], fds_[i].revents);
    }
  }

  void Dispatch(WatchId id, short revents) {
    const auto it = watches_.find(id);
    if (it == watches_.end()) return;  // ended by an earlier call of this turn
    // Held while it runs: the watch may end itself from its own call.
    const std::shared_ptr<TWatch> w = it->second;
    unsigned ready = 0;
    if (revents & POLLIN) ready |= kReadable;
    if (revents & POLLOUT) ready |= kWritable;
    // A hang-up or an error is news for whichever side is watched: the read
    // or write that follows meets it.
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) ready |= w->events;
    ready &= w->events;
    if (ready != 0) w->fn(ready);
  }

  void DrainWakeups() {
    char buf[64];
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = false;
  }

  void RunPosted() {
    for (int round = 0; round < kPostedRounds && !quit_; ++round) {
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty()) return;
        batch.swap(posted_);
      }
      while (!batch.empty()) {
        if (quit_) {
          // What is left runs at the next Run, still in order.
          std::lock_guard<std::mutex> lock(mutex_);
          posted_.insert(posted_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
          return;
        }
        std::function<void()> fn = std::move(batch.front());
        batch.pop_front();
        fn();
      }
    }
  }

  void RunDueTimers() {
    const Clock::time_point now = Clock::now();
    due_.clear();
    for (const auto& [id, t] : timers_)
      if (t->due <= now) due_.emplace_back(t->due, id);
    std::sort(due_.begin(), due_.end());
    for (const auto& [when, id] : due_) {
      if (quit_) return;
      const auto it = timers_.find(id);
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
      t->fn();
    }
  }

  const std::thread::id loop_thread_;
  int wake_[2] = {-1, -1};
  uint64_t next_id_ = 1;
  std::map<TimerId, std::shared_ptr<TTimer>> timers_;
  std::map<WatchId, std::shared_ptr<TWatch>> watches_;
  bool quit_ = false;
  int status_ = 0;

  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;  // guarded by mutex_
  bool woken_ = false;                        // guarded by mutex_: a wake-up byte is on its way

  // Reused from turn to turn.
  std::vector<pollfd> fds_;
  std::vector<WatchId> ids_;
  std::vector<std::pair<Clock::time_point, TimerId>> due_;
};

}  // namespace

std::unique_ptr<IEventLoop> CreateSystemEventLoop() { return std::make_unique<TPosixEventLoop>(); }

}  // namespace stb
