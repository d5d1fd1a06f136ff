// The event loop on Linux: one epoll_wait() per turn over the watched
// descriptors, a wake-up pipe and a timerfd. The descriptors stay registered
// from turn to turn, so a turn costs the same however many are watched. The
// timerfd is set to the nearest timer's due time and wakes the loop then; a
// turn that no timer ends reads no clock and computes no timeout, which keeps
// a block's turn off the clock's pages. Calls posted from the loop's own
// thread cost no system call; another thread wakes the loop through the pipe,
// once per batch. An owner ends its watch before it closes the descriptor.
#include <fcntl.h>
#include <sys/epoll.h>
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
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    // steady_clock is CLOCK_MONOTONIC, so the timer queue's due times set the
    // timerfd as they are.
    timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_ < 0 || timer_fd_ < 0 || ::pipe(wake_) != 0)
      throw std::runtime_error(std::string("Cannot make the event loop: ") + std::strerror(errno));
    for (int fd : wake_) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    for (const auto& [fd, id] : {std::pair{wake_[0], kWakeId}, std::pair{timer_fd_, kTimerId}}) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = id;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    }
  }
  ~TPosixEventLoop() override {
    for (int fd : wake_) ::close(fd);
    ::close(timer_fd_);
    ::close(epoll_);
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
    const auto it = watches_.emplace(id, std::move(w)).first;
    Register(id, *it->second, events);
    return id;
  }

  void SetWatchEvents(WatchId id, unsigned events) override {
    const auto it = watches_.find(id);
    if (it != watches_.end()) Register(id, *it->second, events);
  }

  void Unwatch(WatchId id) override {
    const auto it = watches_.find(id);
    if (it == watches_.end()) return;
    Register(id, *it->second, 0);
    watches_.erase(it);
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
    bool registered = false;
    std::function<void(unsigned)> fn;
  };
  static constexpr uint64_t kWakeId = 0;             // watch ids start at 1
  static constexpr uint64_t kTimerId = ~uint64_t{0};  // and never get here

  // Puts the descriptor's interest in the epoll set. A watch that waits for
  // nothing leaves the set: epoll would still report its hang-up at every
  // turn.
  void Register(WatchId id, TWatch& w, unsigned events) {
    w.events = events;
    if (events == 0) {
      if (w.registered) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, w.fd, nullptr);
      w.registered = false;
      return;
    }
    epoll_event e{};
    e.events = ((events & kReadable) ? uint32_t{EPOLLIN} : 0u) | ((events & kWritable) ? uint32_t{EPOLLOUT} : 0u);
    e.data.u64 = id;
    if (w.registered) {
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, w.fd, &e);
    } else {
      w.registered = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, w.fd, &e) == 0;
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
    ready_.resize(watches_.size() + 2);
    const int n = ::epoll_wait(epoll_, ready_.data(), static_cast<int>(ready_.size()), timeout_ms);
    const uint64_t turn = ++turns_;
    for (int i = 0; i < n && !quit_; ++i) {
      const uint64_t id = ready_[i].data.u64;
      if (id == kWakeId) {
        DrainWakeups();
      } else if (id == kTimerId) {
        uint64_t expirations = 0;
        if (::read(timer_fd_, &expirations, sizeof expirations) > 0) {
          timers_due_ = true;
          armed_.reset();  // gone off: it is disarmed
        }
      } else {
        Dispatch(id, ready_[i].events);
        // The call ran the loop inside (a modal box): that turn took what was
        // ready, and its results replaced this one's. What is still ready is
        // reported again by the next turn.
        if (turns_ != turn) return;
      }
    }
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

  STB_HOT void Dispatch(WatchId id, uint32_t revents) {
    const auto it = watches_.find(id);
    if (it == watches_.end()) return;  // ended by an earlier call of this turn
    // Held while it runs: the watch may end itself from its own call.
    const std::shared_ptr<TWatch> w = it->second;
    unsigned ready = 0;
    if (revents & EPOLLIN) ready |= kReadable;
    if (revents & EPOLLOUT) ready |= kWritable;
    // A hang-up or an error is news for whichever side is watched: the read
    // or write that follows meets it.
    if (revents & (EPOLLHUP | EPOLLERR)) ready |= w->events;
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
  int epoll_ = -1;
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

  // Reused from turn to turn.
  std::vector<epoll_event> ready_;
  uint64_t turns_ = 0;  // turns taken, nested ones among them
};

}  // namespace

std::unique_ptr<IEventLoop> CreateSystemEventLoop() { return std::make_unique<TPosixEventLoop>(); }

}  // namespace stb
