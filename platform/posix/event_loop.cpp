// The event loop on Linux: one poll() per turn over the wake-up pipe, a
// timerfd and the watched descriptors. poll() rather than epoll: a program
// watches one port, or one per box of a station, and a wake-up through poll
// costs the kernel less than one through an epoll set; the difference is a
// tenth of a block's work at the line's pace. The poll list is rebuilt only
// when a watch changes. The timerfd is set to the nearest timer's due time
// and wakes the loop then; a turn that no timer ends reads no clock and
// computes no timeout, which keeps a block's turn off the clock's pages.
// Calls posted from the loop's own thread cost no system call; another
// thread wakes the loop through the pipe, once per batch. An owner ends its
// watch before it closes the descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/hot_path.h"
#include "platform/timer_queue.h"

namespace stb {

namespace {

// Posted calls run in rounds: those posted while a round runs (a receive
// event's reply, say) run in the same turn, up to this many rounds, before
// the loop polls again.
constexpr int kPostedRounds = 16;

class TPosixEventLoop final : public IEventLoop {
 public:
  TPosixEventLoop() : loop_thread_(std::this_thread::get_id()) {
    // steady_clock is CLOCK_MONOTONIC, so the timer queue's due times set the
    // timerfd as they are.
    timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd_ < 0 || ::pipe(wake_) != 0)
      throw std::runtime_error(std::string("Cannot make the event loop: ") + std::strerror(errno));
    for (int fd : wake_) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ~TPosixEventLoop() override {
    for (int fd : wake_) ::close(fd);
    ::close(timer_fd_);
  }

  TimerId StartTimer(int interval_ms, bool periodic, std::function<void()> fn) override {
    if (interval_ms <= 0) return 0;
    const TimerId id = next_id_++;
    timers_.Start(id, interval_ms, periodic, std::move(fn));
    ArmTimerFd();
    return id;
  }

  void StopTimer(TimerId id) override {
    timers_.Stop(id);
    ArmTimerFd();
  }

  WatchId Watch(TOsHandle handle, unsigned events, std::function<void(unsigned)> fn) override {
    auto w = std::make_shared<TWatch>();
    w->fd = static_cast<int>(handle);
    w->events = events;
    w->fn = std::move(fn);
    const WatchId id = next_id_++;
    watches_.emplace(id, std::move(w));
    changed_ = true;
    return id;
  }

  void SetWatchEvents(WatchId id, unsigned events) override {
    const auto it = watches_.find(id);
    if (it == watches_.end() || it->second->events == events) return;
    it->second->events = events;
    changed_ = true;
  }

  void Unwatch(WatchId id) override {
    const auto it = watches_.find(id);
    if (it == watches_.end()) return;
    it->second->ended = true;
    watches_.erase(it);
    changed_ = true;
  }

  void Post(std::function<void()> fn) override {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(std::move(fn));
      any_posted_.store(true, std::memory_order_release);
      // The loop's own thread looks at the queue before it waits again.
      if (std::this_thread::get_id() != loop_thread_ && !woken_) wake = woken_ = true;
    }
    if (wake) {
      const char c = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    }
  }

  // Runs on the thread that made the loop.
  STB_HOT int Run() override {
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
  struct TWatch {
    int fd = -1;
    unsigned events = 0;
    bool ended = false;  // a call of this turn ended it
    std::function<void(unsigned)> fn;
  };

  // Lists the wake-up pipe, the timerfd and each watch that waits for
  // something. A watch that waits for nothing is left out: poll would still
  // report its hang-up at every turn.
  void Rebuild(std::vector<pollfd>& fds, std::vector<std::shared_ptr<TWatch>>& owners) const {
    fds.clear();
    owners.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({timer_fd_, POLLIN, 0});
    for (const auto& [id, w] : watches_) {
      if (w->events == 0) continue;
      const short events =
          static_cast<short>(((w->events & kReadable) ? POLLIN : 0) | ((w->events & kWritable) ? POLLOUT : 0));
      fds.push_back({w->fd, events, 0});
      owners.push_back(w);
    }
  }

  STB_HOT void Turn() {
    RunPosted();
    if (quit_) return;
    // Queued calls and timers let the loop only look; else it waits until a
    // descriptor, the timerfd or the wake-up pipe wakes it.
    Wait(timers_due_ || any_posted_.load(std::memory_order_acquire) ? 0 : -1);
    if (quit_ || !timers_due_) return;
    RunDueTimers();
  }

  // Kept off the per-block path: only a turn that the timerfd ended runs it.
  void RunDueTimers() {
    timers_due_ = false;
    // Before each timer's call the timerfd is set for the timers left: the
    // call may run the loop inside (a modal box), which must wake for them.
    timers_.RunDue([this] { return !quit_; }, [this] { ArmTimerFd(); });
    // Also for timers a Quit left due: the timerfd goes off again at once.
    ArmTimerFd();
  }

  STB_HOT void Wait(int timeout_ms) {
    // A call of this turn may run the loop inside (a modal box): that inner
    // turn polls a list of its own, so that this one's results stay as they
    // are.
    std::vector<pollfd> inner_fds;
    std::vector<std::shared_ptr<TWatch>> inner_owners;
    const bool outer = waiting_ == 0;
    std::vector<pollfd>& fds = outer ? fds_ : inner_fds;
    std::vector<std::shared_ptr<TWatch>>& owners = outer ? owners_ : inner_owners;
    if (!outer || changed_) Rebuild(fds, owners);
    if (outer) changed_ = false;
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n <= 0) return;
    ++waiting_;
    if (fds[0].revents != 0) DrainWakeups();
    if (fds[1].revents != 0) {
      uint64_t expirations = 0;
      if (::read(timer_fd_, &expirations, sizeof expirations) > 0) {
        timers_due_ = true;
        armed_.reset();  // gone off: it is disarmed
      }
    }
    for (size_t i = 2; i < fds.size() && !quit_; ++i)
      if (fds[i].revents != 0) Dispatch(*owners[i - 2], fds[i].revents);
    --waiting_;
  }

  // Sets the timerfd to the nearest timer's due time when that has changed.
  // A due time already past makes it go off at once.
  void ArmTimerFd() {
    const auto next = timers_.NextDue();
    if (next == armed_) return;
    armed_ = next;
    itimerspec when{};  // all zero: disarmed
    if (next) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next->time_since_epoch()).count();
      when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
      // Zero would disarm it: the clock's very start stands for "now".
      when.it_value.tv_nsec = std::max(static_cast<long>(ns % 1000000000), when.it_value.tv_sec == 0 ? 1L : 0L);
    }
    ::timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &when, nullptr);
  }

  STB_HOT void Dispatch(TWatch& w, short revents) {
    if (w.ended) return;  // ended by an earlier call of this turn
    unsigned ready = 0;
    if (revents & POLLIN) ready |= kReadable;
    if (revents & POLLOUT) ready |= kWritable;
    // A hang-up or an error is news for whichever side is watched: the read
    // or write that follows meets it.
    if (revents & (POLLHUP | POLLERR)) ready |= w.events;
    ready &= w.events;
    if (ready != 0) w.fn(ready);
  }

  void DrainWakeups() {
    char buf[64];
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = false;
  }

  STB_HOT void RunPosted() {
    for (int round = 0; round < kPostedRounds && !quit_; ++round) {
      // Most turns find nothing posted: they take no lock.
      if (!any_posted_.load(std::memory_order_acquire)) return;
      // The queue and the batch trade storage, so that a turn allocates
      // nothing once both have grown; a nested loop's batch has its own.
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(posted_);
        posted_.swap(spare_);
        any_posted_.store(false, std::memory_order_relaxed);
      }
      for (size_t i = 0; i < batch.size(); ++i) {
        if (quit_) {
          // What is left runs at the next Run, still in order.
          std::lock_guard<std::mutex> lock(mutex_);
          posted_.insert(posted_.begin(), std::make_move_iterator(batch.begin() + static_cast<ptrdiff_t>(i)),
                         std::make_move_iterator(batch.end()));
          any_posted_.store(true, std::memory_order_relaxed);
          return;
        }
        batch[i]();
      }
      batch.clear();
      if (batch.capacity() > spare_.capacity()) spare_.swap(batch);
    }
  }

  const std::thread::id loop_thread_;
  int wake_[2] = {-1, -1};
  int timer_fd_ = -1;
  uint64_t next_id_ = 1;
  TTimerQueue timers_;
  std::optional<TTimerQueue::Clock::time_point> armed_;  // the timerfd's setting
  bool timers_due_ = false;                              // it went off; the queue has not run since
  std::map<WatchId, std::shared_ptr<TWatch>> watches_;
  bool quit_ = false;
  int status_ = 0;

  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;  // guarded by mutex_
  std::vector<std::function<void()>> spare_;   // the loop thread's: empty storage for posted_
  bool woken_ = false;                         // guarded by mutex_: a wake-up byte is on its way
  std::atomic<bool> any_posted_{false};        // posted_ is not empty; written under mutex_

  // The outermost turn's poll list, reused from turn to turn; rebuilt when a
  // watch has changed. owners_[i] is the watch of fds_[i + 2], held while a
  // turn runs: a call may end the watch (or another) meanwhile.
  std::vector<pollfd> fds_;
  std::vector<std::shared_ptr<TWatch>> owners_;
  bool changed_ = true;
  int waiting_ = 0;  // turns running their calls, the outermost one's among them
};

}  // namespace

std::unique_ptr<IEventLoop> CreateSystemEventLoop() { return std::make_unique<TPosixEventLoop>(); }

}  // namespace stb
