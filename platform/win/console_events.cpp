// Stop requests and keys from the Windows console. Ctrl+C, Ctrl+Break and
// the console window being closed reach the process as console control
// events, on a thread the system starts for them (under wine, SIGINT and
// SIGTERM arrive this way too). There is one handler per process, so the
// sessions that watch for them are listed here, and each gets its request
// posted to its own loop. Keys come from a console on standard input, read
// key by key without echo while the session runs.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/console_events.h"

namespace stb {

namespace {

// The sessions that asked for stop requests; the console's one handler for
// the process hands each request to all of them.
struct TStopListeners {
  std::mutex mutex;
  std::vector<TConsoleEvents*> sessions;
};
TStopListeners& Listeners() {
  static TStopListeners listeners;
  return listeners;
}

}  // namespace

struct TConsoleEvents::Impl {
  explicit Impl(IEventLoop& l) : loop(l) {}

  static BOOL WINAPI OnControl(DWORD type);

  void ReadKeys() {
    INPUT_RECORD records[32];
    DWORD n = 0;
    if (!::GetNumberOfConsoleInputEvents(input, &n) || n == 0) return;
    if (!::ReadConsoleInputW(input, records, 32, &n)) return;
    for (DWORD i = 0; i < n; ++i) {
      if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) {
        if (on_resize) on_resize();
        continue;
      }
      const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
      if (records[i].EventType != KEY_EVENT || !k.bKeyDown || k.uChar.UnicodeChar == 0) continue;
      if (k.uChar.UnicodeChar > 0xFF) continue;  // the sequences are plain characters
      for (WORD r = 0; r < std::max<WORD>(k.wRepeatCount, 1); ++r)
        if (on_key) on_key(static_cast<char>(k.uChar.UnicodeChar));
    }
  }

  IEventLoop& loop;
  std::function<void(TStopRequest)> on_stop;
  std::function<void()> on_resize;  // told by the console's input, while keys are read
  bool listening = false;

  HANDLE input = nullptr;
  DWORD saved_mode = 0;
  bool keys = false;
  IEventLoop::WatchId key_watch = 0;
  std::function<void(char)> on_key;
};

BOOL WINAPI TConsoleEvents::Impl::OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  TStopListeners& l = Listeners();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.sessions.empty()) return FALSE;
  // Ctrl+C and Ctrl+Break are the operator's; a closed console the system's.
  const TStopRequest request = type == CTRL_CLOSE_EVENT ? TStopRequest::Terminate : TStopRequest::Interrupt;
  for (TConsoleEvents* s : l.sessions) {
    Impl* impl = s->impl_.get();
    impl->loop.Post([impl, request] {
      if (impl->on_stop) impl->on_stop(request);
    });
  }
  return TRUE;
}

TConsoleEvents::TConsoleEvents(IEventLoop& loop) : impl_(std::make_unique<Impl>(loop)) {}

TConsoleEvents::~TConsoleEvents() {
  if (impl_->listening) {
    TStopListeners& l = Listeners();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.sessions.erase(std::remove(l.sessions.begin(), l.sessions.end(), this), l.sessions.end());
    if (l.sessions.empty()) ::SetConsoleCtrlHandler(&Impl::OnControl, FALSE);
  }
  if (impl_->key_watch != 0) impl_->loop.Unwatch(impl_->key_watch);
  if (impl_->keys) ::SetConsoleMode(impl_->input, impl_->saved_mode);
}

bool TConsoleEvents::WatchStopRequests(std::function<void()> on_stop) {
  return WatchStopRequests([on_stop = std::move(on_stop)](TStopRequest) {
    if (on_stop) on_stop();
  });
}

bool TConsoleEvents::WatchStopRequests(std::function<void(TStopRequest)> on_stop) {
  impl_->on_stop = std::move(on_stop);
  if (impl_->listening) return true;
  TStopListeners& l = Listeners();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.sessions.empty() && !::SetConsoleCtrlHandler(&Impl::OnControl, TRUE)) return false;
  l.sessions.push_back(this);
  impl_->listening = true;
  return true;
}

// The console reports a new size among its input events, so a resize is told
// while the session reads keys; otherwise the next redraw takes the new width.
bool TConsoleEvents::WatchResize(std::function<void()> on_resize) {
  impl_->on_resize = std::move(on_resize);
  return impl_->keys;
}

bool TConsoleEvents::ReadKeys(std::function<void(char)> on_key) {
  impl_->on_key = std::move(on_key);
  if (impl_->keys) return true;
  impl_->input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (impl_->input == nullptr || impl_->input == INVALID_HANDLE_VALUE ||
      !::GetConsoleMode(impl_->input, &impl_->saved_mode))
    return false;  // not a console: a pipe or a file
  // Key by key, no echo; Ctrl+C stays a control event.
  const DWORD mode =
      (impl_->saved_mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT;
  if (!::SetConsoleMode(impl_->input, mode)) return false;
  impl_->keys = true;
  Impl* impl = impl_.get();
  impl_->key_watch = impl_->loop.Watch(reinterpret_cast<TOsHandle>(impl_->input), IEventLoop::kReadable,
                                       [impl](unsigned) { impl->ReadKeys(); });
  return true;
}

}  // namespace stb
