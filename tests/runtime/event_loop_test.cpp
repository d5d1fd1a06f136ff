// The system's event loop (epoll and a timerfd on Linux).
#include "tests/runtime/loop_cases.h"

namespace loop_cases {

INSTANTIATE_TEST_SUITE_P(System, LoopCases, ::testing::Values(Factory([] { return stb::CreateSystemEventLoop(); })));

// Timers keep their period while posted calls and descriptors keep the loop
// busy: a busy loop neither starves them nor fires them early.
TEST(SystemLoop, TimersKeepTheirPeriodOnABusyLoop) {
  auto loop = stb::CreateSystemEventLoop();
  int ticks = 0;
  std::function<void()> busy = [&] { loop->Post(busy); };
  loop->Post(busy);
  const auto start = std::chrono::steady_clock::now();
  loop->StartTimer(10, true, [&] {
    if (++ticks == 5) loop->Quit(0);
  });
  loop->Run();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(50));
  EXPECT_EQ(ticks, 5);
}

// A timer's call that quits leaves the other timers due then for the next
// Run, which runs them at once.
TEST(SystemLoop, TimersLeftDueByAQuitFireAtTheNextRun) {
  auto loop = stb::CreateSystemEventLoop();
  loop->StartTimer(1, false, [&] { loop->Quit(3); });
  loop->StartTimer(1, false, [&] { loop->Quit(0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // both due at the first turn
  EXPECT_EQ(loop->Run(), 3);
  // A loop that no longer wakes for the second timer is ended from another thread.
  std::atomic<bool> returned{false};
  std::thread guard([&] {
    for (int ms = 0; ms < 5000 && !returned; ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!returned) loop->Post([&] { loop->Quit(1); });
  });
  EXPECT_EQ(loop->Run(), 0) << "the second timer did not fire";
  returned = true;
  guard.join();
}

}  // namespace loop_cases
