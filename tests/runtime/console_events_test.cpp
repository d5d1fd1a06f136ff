// A terminal session's stop requests: SIGINT and SIGTERM arrive as calls on
// its loop, told apart, as do resizes, and the session's end gives the
// signals back without letting a late request end the process.
#include <signal.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/console_events.h"
#include "platform/event_loop.h"
#include "platform/testing/pump.h"

namespace {

bool Blocked(int signal) {
  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return ::sigismember(&now, signal) == 1;
}

TEST(ConsoleEvents, EachStopRequestIsACallOnTheLoop) {
  auto loop = stb::CreateSystemEventLoop();
  stb::TConsoleEvents console(*loop);
  int stops = 0;
  ASSERT_TRUE(console.WatchStopRequests([&] { ++stops; }));
  for (const int signal : {SIGTERM, SIGINT}) {
    const int before = stops;
    ASSERT_EQ(::kill(::getpid(), signal), 0);
    EXPECT_TRUE(stb::testing::PumpUntil(*loop, [&] { return stops > before; }, 5000)) << signal;
  }
  EXPECT_EQ(stops, 2);
}

// Ctrl+C (SIGINT) is told apart from a stop asked by the system (SIGTERM);
// a change of the terminal's size (SIGWINCH) is a call of its own.
TEST(ConsoleEvents, StopRequestsSayWhoAskedAndResizesAreTold) {
  auto loop = stb::CreateSystemEventLoop();
  stb::TConsoleEvents console(*loop);
  std::vector<stb::TStopRequest> stops;
  int resizes = 0;
  ASSERT_TRUE(console.WatchStopRequests([&](stb::TStopRequest r) { stops.push_back(r); }));
  ASSERT_TRUE(console.WatchResize([&] { ++resizes; }));
  ASSERT_EQ(::kill(::getpid(), SIGWINCH), 0);
  EXPECT_TRUE(stb::testing::PumpUntil(*loop, [&] { return resizes == 1; }, 5000));
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_TRUE(stb::testing::PumpUntil(*loop, [&] { return stops.size() == 1; }, 5000));
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_TRUE(stb::testing::PumpUntil(*loop, [&] { return stops.size() == 2; }, 5000));
  EXPECT_EQ(stops, (std::vector<stb::TStopRequest>{stb::TStopRequest::Interrupt, stb::TStopRequest::Terminate}));
  EXPECT_EQ(resizes, 1);
}

TEST(ConsoleEvents, TheEndGivesTheSignalsBackAndTakesALateRequest) {
  ASSERT_FALSE(Blocked(SIGTERM));
  ASSERT_FALSE(Blocked(SIGWINCH));
  {
    auto loop = stb::CreateSystemEventLoop();
    stb::TConsoleEvents console(*loop);
    ASSERT_TRUE(console.WatchStopRequests([] {}));
    ASSERT_TRUE(console.WatchResize([] {}));
    EXPECT_TRUE(Blocked(SIGTERM));
    EXPECT_TRUE(Blocked(SIGWINCH));
    EXPECT_TRUE(Blocked(SIGINT));
    // Comes while the session ends, never read by the loop: were it left
    // pending, unblocking would end this process.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  }
  EXPECT_FALSE(Blocked(SIGTERM));
  EXPECT_FALSE(Blocked(SIGINT));
  EXPECT_FALSE(Blocked(SIGWINCH));
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_EQ(::sigismember(&pending, SIGTERM), 0);
}

}  // namespace
