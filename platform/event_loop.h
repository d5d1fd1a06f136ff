// The event loop that runs a program's windows: timers, OS handles watched
// for readiness, calls posted to run later, and quitting with a status.
// Everything it calls runs on the thread that runs the loop. One backend per
// system (epoll on Linux, MsgWaitForMultipleObjectsEx on Windows) and one onto
// Qt's loop for the Linux window; CMake picks them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/controls.h"

namespace stb {

// An OS handle: a file descriptor on POSIX, a waitable HANDLE on Windows.
using TOsHandle = intptr_t;

class IEventLoop {
 public:
  using TimerId = uint64_t;
  using WatchId = uint64_t;
  // What a watch waits for. On Windows a handle is a waitable object and
  // "readable" means signalled; kWritable is not used there.
  static constexpr unsigned kReadable = 1;
  static constexpr unsigned kWritable = 2;

  virtual ~IEventLoop() = default;

  // Starts a timer that calls fn after interval_ms, once or every
  // interval_ms. An interval of 0 or less starts nothing and returns 0.
  virtual TimerId StartTimer(int interval_ms, bool periodic, std::function<void()> fn) = 0;
  // Stops a timer; unknown or finished ids are ignored. A timer may stop
  // itself from its own call.
  virtual void StopTimer(TimerId id) = 0;

  // Calls fn(ready) whenever the handle is ready for one of the events.
  virtual WatchId Watch(TOsHandle handle, unsigned events, std::function<void(unsigned)> fn) = 0;
  // Changes what a watch waits for (0: nothing for now).
  virtual void SetWatchEvents(WatchId id, unsigned events) = 0;
  // Ends a watch; safe from inside its own call.
  virtual void Unwatch(WatchId id) = 0;

  // Runs fn later on the loop's thread, in the order posted. Safe from any
  // thread and from a signal-handling thread (not from a signal handler).
  virtual void Post(std::function<void()> fn) = 0;

  // Runs until Quit; returns the status given to Quit. A call may run the
  // loop again inside (a modal box does): Quit ends the innermost Run.
  virtual int Run() = 0;
  // Makes Run return status once the running call has returned. A Quit while
  // no Run is active makes the next Run return at once.
  virtual void Quit(int status) = 0;
};

// The loop of this system (epoll, or the Windows message loop).
std::unique_ptr<IEventLoop> CreateSystemEventLoop();

// Calls posted on behalf of an owner that may be destroyed before they run:
// held as a member of the owner, it makes them do nothing once it is gone.
class TOwnedPosts {
 public:
  explicit TOwnedPosts(IEventLoop& loop) : loop_(loop) {}
  template <class F>
  void Post(F fn) {
    loop_.Post([life = std::weak_ptr<int>(life_), fn = std::move(fn)]() mutable {
      if (!life.expired()) fn();
    });
  }
  // Expires with the owner: for a call of the owner's own that may let the
  // owner go.
  std::weak_ptr<int> Life() const { return life_; }

 private:
  IEventLoop& loop_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// Runs a TTimer of the controls model on a loop: the interval the program
// sets starts, changes or stops it (a change begins a new period), and each
// period ticks the model. Installs itself as the timer's change observer;
// chain another with `also`.
class TTimerBinding {
 public:
  TTimerBinding(IEventLoop& loop, TTimer& timer, TChangeObserver also = nullptr);
  ~TTimerBinding();
  TTimerBinding(const TTimerBinding&) = delete;
  TTimerBinding& operator=(const TTimerBinding&) = delete;
  // Re-reads the model's interval.
  void Sync();

 private:
  IEventLoop& loop_;
  TTimer& timer_;
  TChangeObserver also_;
  IEventLoop::TimerId id_ = 0;
  int interval_ = 0;
};

}  // namespace stb
