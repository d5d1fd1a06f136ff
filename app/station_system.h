// What the station asks of the system beyond the loop and the ports: the
// terminal it draws on, and the USB identity of an adapter.
#pragma once

#include <cstdio>
#include <string>

#include "app/station_model.h"

namespace stb::app {

bool IsTerminal(FILE* f);
// Columns of the terminal behind f (80 when it does not tell).
int TerminalWidth(FILE* f);
// The USB adapter behind a serial device (a link to it will do), from the
// system's port list; empty when it is not a USB adapter.
TUsbIdentity UsbIdentityOf(const std::string& device);

}  // namespace stb::app
