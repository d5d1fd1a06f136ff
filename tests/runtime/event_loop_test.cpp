// The system's event loop (poll on POSIX).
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

}  // namespace loop_cases
