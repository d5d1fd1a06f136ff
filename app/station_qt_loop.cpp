/*
 * Runs the event loop interface on Qt's application loop. Timers are QTimers parented to one
 * context object, a watched descriptor is a pair of socket notifiers (read and write), and posted
 * calls are queued invocations on that context. Timers and watches are kept in maps under ids
 * drawn from one shared counter, and handlers look their entry up by id, so they do nothing once
 * it has been removed. Run blocks in the application's exec until Quit asks it to exit with a
 * status.
 */
#include "app/station_qt_loop.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace stb::app {

struct TQtEventLoop::TWatch {
  std::unique_ptr<QSocketNotifier> read, write;
  std::function<void(unsigned)> fn;
};

TQtEventLoop::TQtEventLoop() = default;

// Timers still in the map are deleted here; stopped ones were already handed to deleteLater and
// removed from it.
TQtEventLoop::~TQtEventLoop() {
  for (auto& [id, t] : timers_) delete t;
}

IEventLoop::TimerId TQtEventLoop::StartTimer(int interval_ms, bool periodic, std::function<void()> fn) {
  // A non-positive interval starts nothing and returns 0, an id the counter, starting at 1, does
  // not hand out.
  if (interval_ms <= 0) return 0;
  const TimerId id = next_++;
  auto* timer = new QTimer(&context_);
  timer->setSingleShot(!periodic);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, &context_, [this, id, periodic, fn = std::move(fn)] {
    // A one-shot timer is stopped and scheduled for deletion before its function runs; deleteLater
    // keeps the QTimer alive until this handler returns, and a later StopTimer on the id finds
    // nothing.
    if (!periodic) StopTimer(id);
    fn();
  });
  timers_[id] = timer;
  timer->start(interval_ms);
  return id;
}

void TQtEventLoop::StopTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
}

IEventLoop::WatchId TQtEventLoop::Watch(TOsHandle handle, unsigned events, std::function<void(unsigned)> fn) {
  const WatchId id = next_++;
  auto w = std::make_unique<TWatch>();
  w->fn = std::move(fn);
  // Both notifiers share the handle; SetWatchEvents enables one or both, so fn gets kReadable or
  // kWritable per activation.
  w->read = std::make_unique<QSocketNotifier>(static_cast<qintptr>(handle), QSocketNotifier::Read);
  w->write = std::make_unique<QSocketNotifier>(static_cast<qintptr>(handle), QSocketNotifier::Write);
  QObject::connect(w->read.get(), &QSocketNotifier::activated, &context_, [this, id] {
    // The watch is found by id, not captured, so an activation arriving after Unwatch calls
    // nothing.
    if (auto it = watches_.find(id); it != watches_.end()) it->second->fn(kReadable);
  });
  QObject::connect(w->write.get(), &QSocketNotifier::activated, &context_, [this, id] {
    if (auto it = watches_.find(id); it != watches_.end()) it->second->fn(kWritable);
  });
  watches_[id] = std::move(w);
  SetWatchEvents(id, events);
  return id;
}

void TQtEventLoop::SetWatchEvents(WatchId id, unsigned events) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  it->second->read->setEnabled((events & kReadable) != 0);
  it->second->write->setEnabled((events & kWritable) != 0);
}

void TQtEventLoop::Unwatch(WatchId id) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  it->second->read->setEnabled(false);
  it->second->write->setEnabled(false);
  // Deleted once the running call (perhaps its own) has returned.
  it->second->read.release()->deleteLater();
  it->second->write.release()->deleteLater();
  watches_.erase(it);
}

void TQtEventLoop::Post(std::function<void()> fn) {
  // The call runs later from the loop, after the current handler has returned.
  QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

int TQtEventLoop::Run() { return QCoreApplication::exec(); }

void TQtEventLoop::Quit(int status) {
  // exec returns this status to Run.
  status_ = status;
  QCoreApplication::exit(status);
}

}  // namespace stb::app
