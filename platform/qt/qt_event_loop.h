// The event loop interface on Qt's own loop, for the Linux window: timers
// are QTimers, watched descriptors QSocketNotifiers, and posted calls queued
// invocations, so all of them also run inside a modal box's nested loop.
#pragma once

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <vector>

#include "platform/event_loop.h"

class QEventLoop;
class QSocketNotifier;
class QTimer;

namespace stb {

class TQtEventLoop final : public QObject, public IEventLoop {
  Q_OBJECT
 public:
  explicit TQtEventLoop(QObject* parent = nullptr);
  ~TQtEventLoop() override;

  TimerId StartTimer(int interval_ms, bool periodic, std::function<void()> fn) override;
  void StopTimer(TimerId id) override;
  WatchId Watch(TOsHandle handle, unsigned events, std::function<void(unsigned)> fn) override;
  void SetWatchEvents(WatchId id, unsigned events) override;
  void Unwatch(WatchId id) override;
  void Post(std::function<void()> fn) override;
  // Runs a Qt event loop; quitting the application ends it as well.
  int Run() override;
  void Quit(int status) override;

 private:
  struct TTimerEntry {
    QTimer* timer = nullptr;
    std::shared_ptr<std::function<void()>> fn;
  };
  struct TWatchEntry {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    std::shared_ptr<std::function<void(unsigned)>> fn;
  };
  void Fire(TimerId id);

  uint64_t next_id_ = 1;
  std::map<TimerId, TTimerEntry> timers_;
  std::map<WatchId, TWatchEntry> watches_;
  std::vector<QPointer<QEventLoop>> running_;  // innermost last
  bool quit_pending_ = false;
  int status_ = 0;
};

}  // namespace stb
