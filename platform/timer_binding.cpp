// TTimer on an event loop: the model's interval decides whether a periodic
// loop timer runs and at which period.
#include "platform/event_loop.h"

namespace stb {

TTimerBinding::TTimerBinding(IEventLoop& loop, TTimer& timer, TChangeObserver also)
    : loop_(loop), timer_(timer), also_(std::move(also)) {
  timer_.OnChanged = [this](TControl& c, TChange change) {
    Sync();
    if (also_) also_(c, change);
  };
  Sync();
}

TTimerBinding::~TTimerBinding() {
  timer_.OnChanged = nullptr;
  loop_.StopTimer(id_);
}

void TTimerBinding::Sync() {
  const int interval = timer_.Interval();
  if (interval == interval_ && (id_ != 0) == (interval > 0)) return;
  loop_.StopTimer(id_);
  id_ = 0;
  interval_ = interval;
  if (interval > 0) id_ = loop_.StartTimer(interval, true, [this] { timer_.Tick(); });
}

}  // namespace stb
