// The event loop on Windows: what the Win32 window needs beyond IEventLoop.
//
// Run waits with MsgWaitForMultipleObjectsEx on the watched handles and the
// thread's message queue at once, so the window's messages are pumped on the
// loop's own thread. A watched handle is a waitable object; "readable" means
// signalled, and kWritable is not used.
//
// A modal loop of the system (MessageBox, the open-file dialog, a context
// menu, the window being moved by its title bar) pumps messages itself and
// never waits on our handles. While the loop is running a call, a periodic
// window timer of its own is armed; any nested message loop dispatches that
// timer to the loop, which then runs whatever is ready: posted calls, due
// timers, signalled handles. So the line keeps running under every modal
// loop, including those nobody announces (menus, moving the window), at the
// cost of up to one timer period of delay while one is open. When the loop's
// own pump sees the timer, no nested loop is running and the timer is
// disarmed until the next call.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/event_loop.h"

namespace stb {

class TWinEventLoop : public IEventLoop {
 public:
  // Sees each message that Run takes from the queue before it is translated
  // and dispatched; returns true when it has handled the message (keyboard
  // shortcuts, dialog navigation). Modal loops of the system do not call it.
  virtual void SetMessageFilter(std::function<bool(MSG&)> filter) = 0;
};

std::unique_ptr<TWinEventLoop> CreateWinEventLoop();

}  // namespace stb
