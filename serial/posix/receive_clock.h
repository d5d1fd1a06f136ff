// When the line last had a byte, at next to no cost per byte.
//
// The silence note asks how long the line has been quiet, so every read
// that brings bytes takes a stamp. A reading of the system's clock costs a
// block about 3 us at the line's pace, a twentieth of its CPU: between two
// blocks the processor forgets the clock's code and data, and the reading
// touches four pages of them (the C library's call, the loader's pointer to
// the kernel's clock page, its code and its data).
//
// Where the processor has an invariant time-stamp counter, a stamp is that
// counter instead: one instruction that touches no memory. Its rate is
// learnt from the coarse clock only when the quiet time is asked, over all
// the time since the open, so nothing is calibrated at start-up. Elsewhere a
// stamp is the coarse clock's reading itself.
#pragma once

#include <cstdint>

#include "platform/hot_path.h"

namespace stb::posix_serial {

// The quiet time as a lower bound, from two counters read together at the
// open and now: the coarse clock (`*_ms`, in steps of `step_ms`) and the
// stamp counter (`*_ticks`), whose rate is taken from the two. A last stamp
// that the counter shows as later than now gives 0; a quiet time is never
// longer than the time since the open.
int64_t QuietFromTicks(uint64_t open_ticks, int64_t open_ms, uint64_t last_ticks, uint64_t now_ticks, int64_t now_ms,
                       int64_t step_ms);

class TReceiveClock {
 public:
  TReceiveClock();

  // The quiet time counts from here until a byte comes.
  void Opened();
  STB_HOT void Received() { last_ticks_ = Ticks(); }
  int64_t QuietMilliseconds() const;

 private:
  uint64_t Ticks() const;

  const bool counter_;     // stamps are the time-stamp counter, not the coarse clock
  const int64_t step_ms_;  // the coarse clock's step
  uint64_t open_ticks_ = 0;
  int64_t open_ms_ = 0;
  uint64_t last_ticks_ = 0;
};

}  // namespace stb::posix_serial
