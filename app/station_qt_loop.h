// The event loop interface on Qt's loop, for the station while the command
// line runs on Qt: timers, watched descriptors and posted calls.
#pragma once

#include <QObject>
#include <map>
#include <memory>

#include "platform/event_loop.h"

class QTimer;
class QSocketNotifier;

namespace stb::app {

class TQtEventLoop : public IEventLoop {
 public:
  TQtEventLoop();
  ~TQtEventLoop() override;
  TimerId StartTimer(int interval_ms, bool periodic, std::function<void()> fn) override;
  void StopTimer(TimerId id) override;
  WatchId Watch(TOsHandle handle, unsigned events, std::function<void(unsigned)> fn) override;
  void SetWatchEvents(WatchId id, unsigned events) override;
  void Unwatch(WatchId id) override;
  void Post(std::function<void()> fn) override;
  int Run() override;
  void Quit(int status) override;

 private:
  struct TWatch;
  QObject context_;
  uint64_t next_ = 1;
  std::map<TimerId, QTimer*> timers_;
  std::map<WatchId, std::unique_ptr<TWatch>> watches_;
  int status_ = 0;
};

}  // namespace stb::app
