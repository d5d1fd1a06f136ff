// The event loop on Windows (see win_event_loop.h): one
// MsgWaitForMultipleObjectsEx per turn over a wake-up event, the watched
// handles and the message queue, the nearest timer deciding how long it may
// wait; a window timer carries the loop's work into nested modal loops.
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/timer_queue.h"
#include "platform/win/win_error.h"
#include "platform/win/win_event_loop.h"

namespace stb {

namespace {


// Posted calls run until none is left, those posted meanwhile (a receive
// event's reply, say) included, up to this many in one turn.
constexpr int kPostedPerTurn = 256;
// The window timer that reaches nested modal loops (the system's minimum).
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMilliseconds = USER_TIMER_MINIMUM;
// The wake-up event takes one of the handles MsgWaitForMultipleObjectsEx
// may wait on, the message queue another.
constexpr size_t kMaxWatches = MAXIMUM_WAIT_OBJECTS - 2;

class TLoop final : public TWinEventLoop {
 public:
  TLoop() : loop_thread_(std::this_thread::get_id()) {
    wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake_ == nullptr) throw std::runtime_error("Cannot make the event loop's event: " + SystemErrorText(::GetLastError()));
    MakePollWindow();
  }

  ~TLoop() override {
    if (poll_window_ != nullptr) ::DestroyWindow(poll_window_);
    ::UnregisterClassW(class_name_.c_str(), ::GetModuleHandleW(nullptr));
    ::CloseHandle(wake_);
  }

  TimerId StartTimer(int interval_ms, bool periodic, std::function<void()> fn) override {
    if (interval_ms <= 0) return 0;
    const TimerId id = next_id_++;
    timers_.Start(id, interval_ms, periodic, std::move(fn));
    return id;
  }

  void StopTimer(TimerId id) override { timers_.Stop(id); }

  WatchId Watch(TOsHandle handle, unsigned events, std::function<void(unsigned)> fn) override {
    if (watches_.size() >= kMaxWatches) throw std::length_error("The event loop watches too many handles");
    auto w = std::make_shared<TWatch>();
    w->handle = reinterpret_cast<HANDLE>(handle);
    w->events = events;
    w->fn = std::move(fn);
    const WatchId id = next_id_++;
    watches_.emplace(id, std::move(w));
    return id;
  }

  void SetWatchEvents(WatchId id, unsigned events) override {
    const auto it = watches_.find(id);
    if (it != watches_.end()) it->second->events = events;
  }

  void Unwatch(WatchId id) override { watches_.erase(id); }

  void Post(std::function<void()> fn) override {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(std::move(fn));
      // The loop's own thread looks at the queue before it waits again.
      if (std::this_thread::get_id() != loop_thread_ && !woken_) wake = woken_ = true;
    }
    if (wake) ::SetEvent(wake_);
  }

  int Run() override {
    while (!quit_) Turn();
    quit_ = false;
    return status_;
  }

  // A Quit while no Run is active makes the next Run return at once.
  void Quit(int status) override {
    quit_ = true;
    status_ = status;
  }

  void SetMessageFilter(std::function<bool(MSG&)> filter) override { filter_ = std::move(filter); }

 private:
  struct TWatch {
    HANDLE handle = nullptr;
    unsigned events = 0;
    std::function<void(unsigned)> fn;
  };

  void MakePollWindow() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    class_name_ = L"stbupgrade.EventLoop." + std::to_wstring(reinterpret_cast<uintptr_t>(this));
    WNDCLASSW wc{};
    wc.lpfnWndProc = &TLoop::PollWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = class_name_.c_str();
    if (::RegisterClassW(&wc) == 0)
      throw std::runtime_error("Cannot register the event loop's window: " + SystemErrorText(::GetLastError()));
    poll_window_ = ::CreateWindowExW(0, class_name_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (poll_window_ == nullptr)
      throw std::runtime_error("Cannot make the event loop's window: " + SystemErrorText(::GetLastError()));
    ::SetWindowLongPtrW(poll_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  // Only nested message loops dispatch the poll timer: the loop's own pump
  // takes it out of the queue first (Pump).
  static LRESULT CALLBACK PollWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER && wp == kPollTimer) {
      auto* self = reinterpret_cast<TLoop*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (self != nullptr) self->RunReady();
      return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
  }

  // Called before the loop runs a call that might enter a modal loop.
  void ArmPoll() {
    if (poll_armed_) return;
    poll_armed_ = ::SetTimer(poll_window_, kPollTimer, kPollMilliseconds, nullptr) != 0;
  }

  void DisarmPoll() {
    if (!poll_armed_) return;
    ::KillTimer(poll_window_, kPollTimer);
    poll_armed_ = false;
  }

  void Turn() {
    RunPosted();
    if (quit_) return;
    RunDueTimers();
    if (quit_) return;
    Wait(WaitTimeout());
    if (quit_) return;
    Pump();
  }

  // Milliseconds the wait may last: none while calls are queued, else until
  // the nearest timer is due (rounded up, so that it is due on waking).
  DWORD WaitTimeout() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!posted_.empty()) return 0;
    }
    const long long ms = timers_.MillisecondsToNext();
    return ms < 0 ? INFINITE : static_cast<DWORD>(ms);
  }

  void Wait(DWORD timeout) {
    handles_.assign(1, wake_);
    ids_.clear();
    for (const auto& [id, w] : watches_) {
      if ((w->events & kReadable) == 0) continue;
      handles_.push_back(w->handle);
      ids_.push_back(id);
    }
    const auto n = static_cast<DWORD>(handles_.size());
    const DWORD r = ::MsgWaitForMultipleObjectsEx(n, handles_.data(), timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_FAILED) {
      DropDeadHandles();
      return;
    }
    if (r >= WAIT_OBJECT_0 + n) return;  // messages, or the time is up
    const size_t first = r - WAIT_OBJECT_0;
    if (first == 0) {  // posted calls run at the next turn
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = false;
      return;
    }
    // The wait has taken the first signalled handle (an auto-reset event is
    // reset by it); the later ones are looked at without waiting, so that a
    // busy handle does not keep the others waiting.
    const std::vector<WatchId> ids = ids_;
    const std::vector<HANDLE> handles = handles_;
    Dispatch(ids[first - 1]);
    for (size_t i = first + 1; i < handles.size() && !quit_; ++i)
      if (::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) Dispatch(ids[i - 1]);
  }

  // A handle that was closed while watched makes every wait fail: its watch
  // ends, and its owner, whose handle it was, learns of it from its own calls.
  void DropDeadHandles() {
    for (auto it = watches_.begin(); it != watches_.end();) {
      if ((it->second->events & kReadable) && ::WaitForSingleObject(it->second->handle, 0) == WAIT_FAILED)
        it = watches_.erase(it);
      else
        ++it;
    }
  }

  void Dispatch(WatchId id) {
    const auto it = watches_.find(id);
    if (it == watches_.end() || (it->second->events & kReadable) == 0) return;
    const std::shared_ptr<TWatch> w = it->second;  // the call may end its own watch
    ArmPoll();
    w->fn(kReadable);
  }

  void Pump() {
    MSG msg;
    while (!quit_ && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        Quit(static_cast<int>(msg.wParam));
        return;
      }
      if (msg.hwnd == poll_window_ && msg.message == WM_TIMER) {
        // This pump, not a nested one, took the timer: no modal loop runs.
        DisarmPoll();
        continue;
      }
      ArmPoll();
      if (filter_ && filter_(msg)) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  // Everything that is ready, without waiting: what a nested modal loop runs
  // at each poll tick.
  void RunReady() {
    RunPosted();
    RunDueTimers();
    std::vector<WatchId> ready;
    for (const auto& [id, w] : watches_)
      if ((w->events & kReadable) && ::WaitForSingleObject(w->handle, 0) == WAIT_OBJECT_0) ready.push_back(id);
    for (const WatchId id : ready) Dispatch(id);
  }

  // Calls are taken one at a time, so that a nested loop (a modal box opened
  // by one of them) goes on with the next in the order posted.
  void RunPosted() {
    for (int n = 0; n < kPostedPerTurn; ++n) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty()) return;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      ArmPoll();
      fn();
    }
  }

  void RunDueTimers() {
    timers_.RunDue([] { return true; }, [this] { ArmPoll(); });
  }

  const std::thread::id loop_thread_;
  HANDLE wake_ = nullptr;
  HWND poll_window_ = nullptr;
  std::wstring class_name_;
  bool poll_armed_ = false;
  std::function<bool(MSG&)> filter_;

  TTimerQueue timers_;
  std::map<WatchId, std::shared_ptr<TWatch>> watches_;
  uint64_t next_id_ = 1;
  std::vector<HANDLE> handles_;
  std::vector<WatchId> ids_;

  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  bool woken_ = false;

  bool quit_ = false;
  int status_ = 0;
};

}  // namespace

std::unique_ptr<TWinEventLoop> CreateWinEventLoop() { return std::make_unique<TLoop>(); }

std::unique_ptr<IEventLoop> CreateSystemEventLoop() { return CreateWinEventLoop(); }

}  // namespace stb
