// The Windows event loop: timers, watched handles, calls posted from other
// threads, window messages, quitting, and work that goes on while a nested
// modal loop (what MessageBox and the open-file dialog run) has the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win/win_event_loop.h"

namespace stb {
namespace {

using Clock = std::chrono::steady_clock;

class WinEventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { loop = CreateWinEventLoop(); }
  // Runs the loop; a time limit keeps a broken test from hanging.
  int RunFor(int max_ms) {
    loop->StartTimer(max_ms, false, [this] { loop->Quit(-1); });
    return loop->Run();
  }
  std::unique_ptr<TWinEventLoop> loop;
};

// An event object that closes itself.
struct Event {
  explicit Event(bool manual = true) : h(::CreateEventW(nullptr, manual, FALSE, nullptr)) {}
  ~Event() { ::CloseHandle(h); }
  TOsHandle os() const { return reinterpret_cast<TOsHandle>(h); }
  HANDLE h;
};

// A modal loop of the system as MessageBox runs one: it pumps the thread's
// messages until it is told to end, and never looks at the loop's handles.
void NestedModalLoop(const bool& done) {
  MSG msg;
  while (!done && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

TEST_F(WinEventLoopTest, TimersFireOnceOrPeriodicallyAndStop) {
  EXPECT_EQ(loop->StartTimer(0, true, [] {}), 0u);
  EXPECT_EQ(loop->StartTimer(-5, false, [] {}), 0u);
  int once = 0, periodic = 0;
  loop->StartTimer(10, false, [&] { ++once; });
  IEventLoop::TimerId id = 0;
  id = loop->StartTimer(5, true, [&] {
    if (++periodic == 4) loop->StopTimer(id);  // stops itself from its own call
  });
  const IEventLoop::TimerId stopped = loop->StartTimer(5, false, [] { ADD_FAILURE() << "a stopped timer fired"; });
  loop->StopTimer(stopped);
  loop->StopTimer(12345);  // unknown ids are ignored
  const auto start = Clock::now();
  EXPECT_EQ(RunFor(300), -1);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(periodic, 4);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));
}

TEST_F(WinEventLoopTest, SignalledHandlesCallTheirWatchUntilTheyStop) {
  Event manual, automatic(false), idle;
  int manual_calls = 0, auto_calls = 0;
  IEventLoop::WatchId manual_watch = 0;
  manual_watch = loop->Watch(manual.os(), IEventLoop::kReadable, [&](unsigned events) {
    EXPECT_EQ(events, IEventLoop::kReadable);
    if (++manual_calls == 3) loop->Unwatch(manual_watch);  // ends its own watch
  });
  loop->Watch(automatic.os(), IEventLoop::kReadable, [&](unsigned) { ++auto_calls; });
  const IEventLoop::WatchId idle_watch = loop->Watch(idle.os(), IEventLoop::kReadable, [&](unsigned) {
    ADD_FAILURE() << "a watch waiting for nothing was called";
  });
  loop->SetWatchEvents(idle_watch, 0);
  ::SetEvent(manual.h);
  ::SetEvent(automatic.h);
  ::SetEvent(idle.h);
  loop->StartTimer(50, false, [&] { ::SetEvent(automatic.h); });
  RunFor(200);
  EXPECT_EQ(manual_calls, 3);  // a manual-reset event stays signalled until the watch ends
  EXPECT_EQ(auto_calls, 2);    // an auto-reset one calls once per signal
}

TEST_F(WinEventLoopTest, CallsPostedFromAnyThreadRunInOrderOnTheLoopThread) {
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<int> order;
  loop->Post([&] {
    order.push_back(0);
    loop->Post([&] { order.push_back(3); });  // posted from a call: runs after those already queued
  });
  loop->Post([&] { order.push_back(1); });
  loop->Post([&] { order.push_back(2); });
  std::atomic<int> from_thread{0};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int i = 0; i < 100; ++i)
      loop->Post([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), loop_thread);
        if (from_thread == i) ++from_thread;
        if (i == 99) loop->Quit(7);
      });
  });
  EXPECT_EQ(RunFor(5000), 7);  // the loop, waiting with no timer due, wakes for them
  other.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(from_thread, 100);
}

TEST_F(WinEventLoopTest, QuitEndsRunWithItsStatusAfterTheRunningCall) {
  bool after_quit = false;
  loop->Post([&] {
    loop->Quit(3);
    after_quit = true;
  });
  EXPECT_EQ(loop->Run(), 3);
  EXPECT_TRUE(after_quit);
  // A Quit before Run makes the next Run return at once.
  loop->Quit(4);
  EXPECT_EQ(loop->Run(), 4);
}

TEST_F(WinEventLoopTest, WindowMessagesArePumpedAndFiltered) {
  MSG seen{};
  int filtered = 0;
  loop->SetMessageFilter([&](MSG& m) {
    if (m.message != WM_APP + 1) return false;
    ++filtered;
    seen = m;
    loop->Quit(0);
    return true;
  });
  ::PostThreadMessageW(::GetCurrentThreadId(), WM_APP + 1, 42, 0);
  EXPECT_EQ(RunFor(2000), 0);
  EXPECT_EQ(filtered, 1);
  EXPECT_EQ(seen.wParam, 42u);
  // WM_QUIT ends the loop with its exit code.
  ::PostQuitMessage(9);
  EXPECT_EQ(RunFor(2000), 9);
}

// A modal box opened by a receive handler: while it is open, a timer ticks,
// a posted call runs in order and a signalled handle calls its watch, all
// from inside the nested loop, and the box's caller goes on when it closes.
TEST_F(WinEventLoopTest, WorkGoesOnWhileANestedModalLoopRuns) {
  Event line(false);
  bool box_closed = false;
  int ticks = 0, receives = 0;
  std::vector<int> posted;
  loop->StartTimer(20, true, [&] { ++ticks; });
  loop->Watch(line.os(), IEventLoop::kReadable, [&](unsigned) {
    if (++receives > 1) return;  // the second arrival, while the box is open
    loop->Post([&] { posted.push_back(1); });
    loop->Post([&] { posted.push_back(2); });
    std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::SetEvent(line.h);
    }).detach();
    bool done = false;
    loop->StartTimer(300, false, [&] { done = true; });
    NestedModalLoop(done);
    box_closed = true;
    EXPECT_EQ(receives, 2);
    EXPECT_GE(ticks, 5);
    EXPECT_EQ(posted, (std::vector<int>{1, 2}));
    loop->Quit(0);
  });
  ::SetEvent(line.h);
  EXPECT_EQ(RunFor(5000), 0);
  EXPECT_TRUE(box_closed);
}

}  // namespace
}  // namespace stb
