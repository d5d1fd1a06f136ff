#include "serial/posix/receive_clock.h"

#include <time.h>

#include <algorithm>

#include "serial/serial_port.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace stb::posix_serial {

namespace {

// The coarse monotonic clock is read from memory the kernel keeps, with no
// system call and no counter to scale. It advances once per kernel tick;
// each reading lags the moment by less than one step.
int64_t CoarseMilliseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

int64_t CoarseStepMilliseconds() {
  timespec t{};
  if (::clock_getres(CLOCK_MONOTONIC_COARSE, &t) != 0) return 10;
  return static_cast<int64_t>(t.tv_sec) * 1000 + (t.tv_nsec + 999'999) / 1'000'000;
}

#if defined(__x86_64__) || defined(__i386__)
// Invariant: the counter runs at one rate in every power state and on every
// core, which the kernel also relies on when it keeps time by it.
bool HasInvariantCounter() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000007u, &a, &b, &c, &d) != 0 && (d & (1u << 8)) != 0;
}
uint64_t ReadCounter() { return __rdtsc(); }
#else
bool HasInvariantCounter() { return false; }
uint64_t ReadCounter() { return 0; }
#endif

}  // namespace

int64_t QuietFromTicks(uint64_t open_ticks, int64_t open_ms, uint64_t last_ticks, uint64_t now_ticks, int64_t now_ms,
                       int64_t step_ms) {
  const int64_t elapsed_ms = std::max<int64_t>(0, now_ms - open_ms);
  const auto elapsed_ticks = static_cast<int64_t>(now_ticks - open_ticks);
  const auto since_last = static_cast<int64_t>(now_ticks - last_ticks);
  // A stamp that the counter shows as later than now is as recent as a stamp
  // can be; one from before the open counts from the open.
  if (since_last <= 0 || elapsed_ticks <= 0) return 0;
  const int64_t quiet_ticks = std::min(since_last, elapsed_ticks);
  // The two coarse readings lag by less than a step each, so the rate, and
  // with it the quiet time (never longer than the time since the open), is
  // off by less than a step: the same bound as between two coarse readings.
  const auto quiet_ms = static_cast<int64_t>(static_cast<long double>(quiet_ticks) * static_cast<long double>(elapsed_ms) /
                                             static_cast<long double>(elapsed_ticks));
  return QuietLowerBound(0, quiet_ms, step_ms);
}

TReceiveClock::TReceiveClock() : counter_(HasInvariantCounter()), step_ms_(CoarseStepMilliseconds()) {}

STB_HOT uint64_t TReceiveClock::Ticks() const {
  return counter_ ? ReadCounter() : static_cast<uint64_t>(CoarseMilliseconds());
}

// Without the counter, the open's and now's stamps are the very readings of
// the coarse clock: the rate is exactly one, and the quiet time is the two
// readings' difference less a step.
void TReceiveClock::Opened() {
  open_ms_ = CoarseMilliseconds();
  open_ticks_ = counter_ ? ReadCounter() : static_cast<uint64_t>(open_ms_);
  last_ticks_ = open_ticks_;
}

int64_t TReceiveClock::QuietMilliseconds() const {
  const int64_t now_ms = CoarseMilliseconds();
  const uint64_t now_ticks = counter_ ? ReadCounter() : static_cast<uint64_t>(now_ms);
  return QuietFromTicks(open_ticks_, open_ms_, last_ticks_, now_ticks, now_ms, step_ms_);
}

}  // namespace stb::posix_serial
