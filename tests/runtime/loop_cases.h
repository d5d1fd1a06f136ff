// What every event loop must do, run against each implementation: the test
// file instantiates LoopCases with a factory of its loop.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/event_loop.h"
#include "platform/testing/pump.h"

namespace loop_cases {

using stb::IEventLoop;
using stb::testing::PumpUntil;
using Factory = std::function<std::unique_ptr<IEventLoop>()>;

struct Pipe {
  Pipe() {
    if (::pipe(fd) != 0) fd[0] = fd[1] = -1;
    for (int f : fd) ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) | O_NONBLOCK);
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void CloseWriteEnd() {
    ::close(fd[1]);
    fd[1] = -1;
  }
  int fd[2];
};

class LoopCases : public ::testing::TestWithParam<Factory> {
 protected:
  void SetUp() override { loop = GetParam()(); }
  // Lets the loop run for a while, whatever happens.
  void RunFor(int ms) { PumpUntil(*loop, [] { return false; }, ms); }
  std::unique_ptr<IEventLoop> loop;
};

TEST_P(LoopCases, TimersFireOnceOrPeriodicallyAndAnIntervalOfZeroStartsNothing) {
  int once = 0, periodic = 0, never = 0;
  loop->StartTimer(5, false, [&] { ++once; });
  const auto id = loop->StartTimer(5, true, [&] { ++periodic; });
  EXPECT_EQ(loop->StartTimer(0, true, [&] { ++never; }), 0u);
  EXPECT_EQ(loop->StartTimer(-1, false, [&] { ++never; }), 0u);
  ASSERT_TRUE(PumpUntil(*loop, [&] { return periodic >= 4; }));
  EXPECT_EQ(once, 1);
  loop->StopTimer(id);
  const int stopped_at = periodic;
  RunFor(30);
  EXPECT_EQ(periodic, stopped_at);
  EXPECT_EQ(never, 0);
  loop->StopTimer(id);      // finished: ignored
  loop->StopTimer(987654);  // unknown: ignored
}

TEST_P(LoopCases, ATimerStopsItselfFromItsOwnCall) {
  int calls = 0;
  IEventLoop::TimerId id = 0;
  id = loop->StartTimer(2, true, [&] {
    if (++calls == 3) loop->StopTimer(id);
  });
  RunFor(60);
  EXPECT_EQ(calls, 3);
}

// A modal box opened from a timer's call runs the loop inside that call: the
// other timers go on firing there, with no new timer to wake the loop.
TEST_P(LoopCases, TimersGoOnFiringInARunNestedInATimersCall) {
  int ticks = 0;
  bool nested = false;
  int nested_status = -1;
  loop->StartTimer(3, true, [&] {
    if (++ticks == 5 && nested) loop->Quit(0);
  });
  loop->StartTimer(1, false, [&] {
    nested = true;
    // A loop that no longer wakes for its timers is ended from another thread.
    std::atomic<bool> returned{false};
    std::thread guard([&] {
      for (int ms = 0; ms < 5000 && !returned; ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!returned) loop->Post([&] { loop->Quit(1); });
    });
    nested_status = loop->Run();
    returned = true;
    guard.join();
  });
  ASSERT_TRUE(PumpUntil(*loop, [&] { return nested_status != -1; }));
  EXPECT_EQ(nested_status, 0) << "the nested run saw " << ticks << " ticks";
}

TEST_P(LoopCases, PostedCallsRunInOrderAndMayPostMore) {
  std::string order;
  loop->Post([&] {
    order += "a";
    loop->Post([&] { order += "c"; });
  });
  loop->Post([&] { order += "b"; });
  ASSERT_TRUE(PumpUntil(*loop, [&] { return order.size() == 3; }));
  EXPECT_EQ(order, "abc");
}

// A loop waiting with nothing to do (no timer, no descriptor) wakes for a
// call posted from another thread, and runs it on its own thread.
TEST_P(LoopCases, ACallPostedFromAnotherThreadWakesTheLoop) {
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop->Post([&] {
      ran_on = std::this_thread::get_id();
      loop->Quit(7);
    });
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loop->Run(), 7);
  other.join();
  EXPECT_EQ(ran_on, loop_thread);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_P(LoopCases, QuitEndsRunWithItsStatusAfterTheRunningCall) {
  bool after_quit = false;
  loop->Post([&] {
    loop->Quit(42);
    after_quit = true;  // the running call goes on to its end
  });
  EXPECT_EQ(loop->Run(), 42);
  EXPECT_TRUE(after_quit);
  // A Quit while nothing runs: the next Run returns at once.
  loop->Quit(5);
  EXPECT_EQ(loop->Run(), 5);
}

TEST_P(LoopCases, AWatchSeesReadableAndWritableAsAsked) {
  Pipe p;
  std::string got;
  const auto watch = loop->Watch(p.fd[0], IEventLoop::kReadable, [&](unsigned events) {
    EXPECT_EQ(events, IEventLoop::kReadable);
    char buf[16];
    const ssize_t n = ::read(p.fd[0], buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  });
  ASSERT_EQ(::write(p.fd[1], "xy", 2), 2);
  ASSERT_TRUE(PumpUntil(*loop, [&] { return got == "xy"; }));

  // Nothing for now: bytes wait until the watch asks again.
  loop->SetWatchEvents(watch, 0);
  ASSERT_EQ(::write(p.fd[1], "z", 1), 1);
  RunFor(30);
  EXPECT_EQ(got, "xy");
  loop->SetWatchEvents(watch, IEventLoop::kReadable);
  EXPECT_TRUE(PumpUntil(*loop, [&] { return got == "xyz"; }));
  loop->Unwatch(watch);

  int writable = 0;
  const auto out = loop->Watch(p.fd[1], IEventLoop::kWritable, [&](unsigned events) {
    EXPECT_EQ(events, IEventLoop::kWritable);
    ++writable;
  });
  EXPECT_TRUE(PumpUntil(*loop, [&] { return writable > 0; }));
  loop->Unwatch(out);
}

TEST_P(LoopCases, AWatchEndsItselfFromItsOwnCallAndAHangUpReadsAsReadable) {
  Pipe p;
  int calls = 0;
  ssize_t last_read = 1;
  IEventLoop::WatchId watch = 0;
  watch = loop->Watch(p.fd[0], IEventLoop::kReadable, [&](unsigned) {
    ++calls;
    char buf[16];
    last_read = ::read(p.fd[0], buf, sizeof buf);
    loop->Unwatch(watch);
  });
  p.CloseWriteEnd();  // the other end goes away: the read sees the end
  ASSERT_TRUE(PumpUntil(*loop, [&] { return calls > 0; }));
  RunFor(30);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last_read, 0);
}

// A call may run the loop inside (a modal box) and end another watch there.
// The turn it returns to must not call that watch with what it saw before.
TEST_P(LoopCases, AWatchEndedInANestedRunIsNotCalledByTheTurnAround) {
  Pipe a, b;
  int a_calls = 0, b_calls = 0;
  IEventLoop::WatchId watch_b = 0;
  const auto watch_a = loop->Watch(a.fd[0], IEventLoop::kReadable, [&](unsigned) {
    char c;
    if (::read(a.fd[0], &c, 1) != 1 || ++a_calls > 1) return;
    PumpUntil(*loop, [&] { return b_calls > 0; }, 2000);
    loop->Unwatch(watch_b);
    // Readable again, as the turn around last saw it.
    EXPECT_EQ(::write(b.fd[1], "b", 1), 1);
  });
  watch_b = loop->Watch(b.fd[0], IEventLoop::kReadable, [&](unsigned) {
    char c;
    if (::read(b.fd[0], &c, 1) == 1) ++b_calls;
  });
  // Both readable before the loop looks: one turn finds both.
  ASSERT_EQ(::write(a.fd[1], "a", 1), 1);
  ASSERT_EQ(::write(b.fd[1], "b", 1), 1);
  ASSERT_TRUE(PumpUntil(*loop, [&] { return a_calls > 0; }));
  RunFor(30);
  EXPECT_EQ(a_calls, 1);
  EXPECT_EQ(b_calls, 1);  // the second byte stays: its watch has ended
  loop->Unwatch(watch_a);
}

// A turn nested in a call must not leave the turn around with its own
// results: that turn would call a watch again for a byte already taken.
TEST_P(LoopCases, ATurnAroundANestedRunCallsOnlyWatchesThatAreStillReady) {
  Pipe a, b, c;
  int empty_calls = 0, c_bytes = 0;
  const auto take = [&](int fd) {
    char ch;
    if (::read(fd, &ch, 1) != 1) ++empty_calls;
  };
  bool nested = false;
  const auto watch_a = loop->Watch(a.fd[0], IEventLoop::kReadable, [&](unsigned) {
    take(a.fd[0]);
    if (nested) return;
    nested = true;
    EXPECT_EQ(::write(c.fd[1], "c", 1), 1);
    PumpUntil(*loop, [&] { return c_bytes > 0; }, 2000);
  });
  const auto watch_b = loop->Watch(b.fd[0], IEventLoop::kReadable, [&](unsigned) { take(b.fd[0]); });
  const auto watch_c = loop->Watch(c.fd[0], IEventLoop::kReadable, [&](unsigned) {
    take(c.fd[0]);
    ++c_bytes;
  });
  ASSERT_EQ(::write(a.fd[1], "a", 1), 1);
  ASSERT_EQ(::write(b.fd[1], "b", 1), 1);
  ASSERT_TRUE(PumpUntil(*loop, [&] { return c_bytes > 0; }));
  RunFor(30);
  EXPECT_EQ(empty_calls, 0);
  for (const auto id : {watch_a, watch_b, watch_c}) loop->Unwatch(id);
}

}  // namespace loop_cases
