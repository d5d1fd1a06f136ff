// What the station asks of the system: the terminal, the USB identity of
// an adapter, and interrupts delivered through the event loop.
#pragma once

#include <cstdio>
#include <string>

#include "app/station_model.h"

namespace stb::app {

bool IsTerminal(FILE* f);
// Columns of the terminal behind f (80 when it does not tell).
int TerminalWidth(FILE* f);
// The USB adapter behind a serial device, from the system's device tree;
// empty when the device is not a USB adapter or the system does not tell.
TUsbIdentity UsbIdentityOf(const std::string& device);

// SIGINT and SIGTERM, turned into bytes on a pipe the event loop watches.
class TSignalPipe {
 public:
  TSignalPipe();
  ~TSignalPipe();
  TSignalPipe(const TSignalPipe&) = delete;
  TSignalPipe& operator=(const TSignalPipe&) = delete;
  // The descriptor to watch; -1 when no pipe could be had.
  int ReadEnd() const { return fds_[0]; }
  // Takes the interrupts that arrived; their count.
  int Take();

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace stb::app
