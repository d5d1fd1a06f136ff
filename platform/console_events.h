// What reaches a terminal session from outside, delivered on its event loop:
// requests to stop (SIGINT and SIGTERM on POSIX), a change of the terminal's
// size (SIGWINCH) and the keys typed on a terminal on standard input. The
// session owns it; nothing of it is global, and its destruction gives the
// signals and the terminal's mode back.
#pragma once

#include <functional>
#include <memory>

#include "platform/event_loop.h"

namespace stb {

// Who asked the session to stop: the operator at the terminal (Ctrl+C, SIGINT)
// or the system (SIGTERM, a closed console).
enum class TStopRequest { Interrupt, Terminate };

// The width in columns of the terminal on standard error; 0 when standard
// error is not a terminal.
int ConsoleColumns();

class TConsoleEvents {
 public:
  explicit TConsoleEvents(IEventLoop& loop);
  ~TConsoleEvents();
  TConsoleEvents(const TConsoleEvents&) = delete;
  TConsoleEvents& operator=(const TConsoleEvents&) = delete;

  // From now on a request to stop calls on_stop on the loop instead of
  // ending the process. False when the system refuses.
  bool WatchStopRequests(std::function<void()> on_stop);
  // The same, telling who asked.
  bool WatchStopRequests(std::function<void(TStopRequest)> on_stop);
  // Calls on_resize on the loop each time the terminal changes its size.
  bool WatchResize(std::function<void()> on_resize);
  // Puts a terminal on standard input into single-key mode (no echo, no line
  // editing) and calls on_key for each byte typed. False when standard input
  // is not a terminal.
  bool ReadKeys(std::function<void(char)> on_key);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace stb
