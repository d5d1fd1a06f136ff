// What the station takes from the system, in one place: the event loop and
// the serial ports it runs on (the command and the end-to-end tests take
// them from here), the USB identity of an adapter, and the terminal it
// draws on.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "app/station.h"
#include "app/terminal_text.h"
#include "platform/event_loop.h"

namespace stb::app {

class TStationRuntime {
 public:
  TStationRuntime();
  ~TStationRuntime();
  TStationRuntime(const TStationRuntime&) = delete;
  TStationRuntime& operator=(const TStationRuntime&) = delete;

  IEventLoop& Loop() { return *loop_; }
  // The system's serial ports on this loop, its port list and USB identities.
  TStationServices Services();

 private:
  std::unique_ptr<IEventLoop> loop_;
};

// The USB adapter behind a serial device (a link to it will do), from the
// system's port list; empty when it is not a USB adapter.
TUsbIdentity UsbIdentityOf(const std::string& device);

// IsTerminal(f) is the terminal's own (app/terminal_text.h).
// Columns of the terminal behind f (80 when it does not tell).
int TerminalWidth(FILE* f);

}  // namespace stb::app
