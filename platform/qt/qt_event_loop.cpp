#include "platform/qt/qt_event_loop.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

namespace stb {

TQtEventLoop::TQtEventLoop(QObject* parent) : QObject(parent) {}

// The timers and notifiers are children of this object and go with it.
TQtEventLoop::~TQtEventLoop() = default;

IEventLoop::TimerId TQtEventLoop::StartTimer(int interval_ms, bool periodic, std::function<void()> fn) {
  if (interval_ms <= 0) return 0;
  const TimerId id = next_id_++;
  auto* timer = new QTimer(this);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setSingleShot(!periodic);
  connect(timer, &QTimer::timeout, this, [this, id] { Fire(id); });
  timers_[id] = {timer, std::make_shared<std::function<void()>>(std::move(fn))};
  timer->start(interval_ms);
  return id;
}

void TQtEventLoop::Fire(TimerId id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // Held while it runs: the call may stop its own timer.
  const std::shared_ptr<std::function<void()>> fn = it->second.fn;
  if (it->second.timer->isSingleShot()) StopTimer(id);
  (*fn)();
}

void TQtEventLoop::StopTimer(TimerId id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.timer->stop();
  // Deleted later: this may run inside the timer's own signal.
  it->second.timer->deleteLater();
  timers_.erase(it);
}

IEventLoop::WatchId TQtEventLoop::Watch(TOsHandle handle, unsigned events, std::function<void(unsigned)> fn) {
  const WatchId id = next_id_++;
  TWatchEntry w;
  w.fn = std::make_shared<std::function<void(unsigned)>>(std::move(fn));
  w.read = new QSocketNotifier(static_cast<qintptr>(handle), QSocketNotifier::Read, this);
  w.write = new QSocketNotifier(static_cast<qintptr>(handle), QSocketNotifier::Write, this);
  for (const auto& [notifier, ready] : {std::pair{w.read, kReadable}, std::pair{w.write, kWritable}}) {
    const unsigned event = ready;
    connect(notifier, &QSocketNotifier::activated, this, [this, id, event] {
      const auto it = watches_.find(id);
      if (it == watches_.end()) return;
      // Held while it runs: the call may end its own watch.
      const auto call = it->second.fn;
      (*call)(event);
    });
  }
  watches_[id] = w;
  SetWatchEvents(id, events);
  return id;
}

void TQtEventLoop::SetWatchEvents(WatchId id, unsigned events) {
  const auto it = watches_.find(id);
  if (it == watches_.end()) return;
  it->second.read->setEnabled((events & kReadable) != 0);
  it->second.write->setEnabled((events & kWritable) != 0);
}

void TQtEventLoop::Unwatch(WatchId id) {
  const auto it = watches_.find(id);
  if (it == watches_.end()) return;
  for (QSocketNotifier* n : {it->second.read, it->second.write}) {
    n->setEnabled(false);
    n->deleteLater();
  }
  watches_.erase(it);
}

void TQtEventLoop::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

int TQtEventLoop::Run() {
  if (quit_pending_) {
    quit_pending_ = false;
    return status_;
  }
  QEventLoop loop;
  running_.push_back(&loop);
  loop.exec();
  running_.pop_back();
  return status_;
}

// A Quit while no Run is active makes the next Run return at once.
void TQtEventLoop::Quit(int status) {
  status_ = status;
  if (running_.empty() || running_.back().isNull()) {
    quit_pending_ = true;
    return;
  }
  running_.back()->exit(status);
}

}  // namespace stb
