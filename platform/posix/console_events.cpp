// Stop requests and resizes through a signalfd (the signals are blocked in
// the session's thread and read as data on the loop) and keys from a terminal
// on stdin in single-key mode.
#include "platform/console_events.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace stb {

struct TConsoleEvents::Impl {
  explicit Impl(IEventLoop& l) : loop(l) {}
  ~Impl() {
    if (key_watch != 0) loop.Unwatch(key_watch);
    if (raw_keys) ::tcsetattr(0, TCSANOW, &saved_tio);
    if (signal_watch != 0) loop.Unwatch(signal_watch);
    if (signal_fd >= 0) ::close(signal_fd);
    if (!signals_blocked) return;
    // A request that came while the session was ending is taken here, or it
    // would end the process once the signals are unblocked.
    const timespec now{0, 0};
    while (::sigtimedwait(&watched, nullptr, &now) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  }

  // Adds signals to those read on the loop: blocked in this thread, they
  // arrive as data on the signalfd instead.
  bool Watch(std::initializer_list<int> signals) {
    sigset_t more;
    ::sigemptyset(&more);
    for (int s : signals) ::sigaddset(&more, s);
    sigset_t before;
    if (::pthread_sigmask(SIG_BLOCK, &more, &before) != 0) return false;
    if (!signals_blocked) saved_mask = before;
    signals_blocked = true;
    for (int s : signals) ::sigaddset(&watched, s);
    const int fd = ::signalfd(signal_fd, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return false;
    if (signal_fd < 0) {
      signal_fd = fd;
      signal_watch = loop.Watch(signal_fd, IEventLoop::kReadable, [this](unsigned) { ReadSignals(); });
    }
    return true;
  }

  void ReadSignals() {
    signalfd_siginfo info[8];
    ssize_t n;
    while ((n = ::read(signal_fd, info, sizeof info)) > 0) {
      for (size_t i = 0; i < static_cast<size_t>(n) / sizeof info[0]; ++i) {
        const int signo = static_cast<int>(info[i].ssi_signo);
        if (signo == SIGWINCH) {
          if (on_resize) on_resize();
        } else if (on_stop) {
          on_stop(signo == SIGINT ? TStopRequest::Interrupt : TStopRequest::Terminate);
        }
      }
    }
  }

  void ReadKey() {
    char buf[64];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      // End of input: nothing more will be typed.
      loop.Unwatch(key_watch);
      key_watch = 0;
      return;
    }
    for (ssize_t i = 0; i < n; ++i)
      if (on_key) on_key(buf[i]);
  }

  IEventLoop& loop;
  sigset_t watched = [] {
    sigset_t none;
    ::sigemptyset(&none);
    return none;
  }();
  sigset_t saved_mask{};
  bool signals_blocked = false;
  int signal_fd = -1;
  IEventLoop::WatchId signal_watch = 0;
  std::function<void(TStopRequest)> on_stop;
  std::function<void()> on_resize;

  termios saved_tio{};
  bool raw_keys = false;
  IEventLoop::WatchId key_watch = 0;
  std::function<void(char)> on_key;
};

TConsoleEvents::TConsoleEvents(IEventLoop& loop) : impl_(std::make_unique<Impl>(loop)) {}

TConsoleEvents::~TConsoleEvents() = default;

bool TConsoleEvents::WatchStopRequests(std::function<void()> on_stop) {
  return WatchStopRequests([on_stop = std::move(on_stop)](TStopRequest) {
    if (on_stop) on_stop();
  });
}

bool TConsoleEvents::WatchStopRequests(std::function<void(TStopRequest)> on_stop) {
  impl_->on_stop = std::move(on_stop);
  return impl_->Watch({SIGINT, SIGTERM});
}

bool TConsoleEvents::WatchResize(std::function<void()> on_resize) {
  impl_->on_resize = std::move(on_resize);
  return impl_->Watch({SIGWINCH});
}

bool TConsoleEvents::ReadKeys(std::function<void(char)> on_key) {
  Impl& d = *impl_;
  d.on_key = std::move(on_key);
  if (d.key_watch != 0) return true;
  if (!::isatty(0) || ::tcgetattr(0, &d.saved_tio) != 0) return false;
  termios raw = d.saved_tio;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSANOW, &raw) != 0) return false;
  d.raw_keys = true;
  d.key_watch = d.loop.Watch(0, IEventLoop::kReadable, [&d](unsigned) { d.ReadKey(); });
  return true;
}

int ConsoleColumns() {
  winsize size{};
  if (!::isatty(2) || ::ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace stb
