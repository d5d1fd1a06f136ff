// The steps of opening a serial device on POSIX, each on a descriptor the
// caller owns. Each returns 0 or the errno of its failure.
#pragma once

namespace stb::posix_serial {

// Opens the device for reading and writing, non-blocking, not as the
// controlling terminal; returns the descriptor or -1 with errno set.
int OpenDevice(const char* path);
// Takes the device for this descriptor alone: an advisory lock that every
// opener of this program takes (the system's exclusive mode alone does not
// stop a privileged process), then the terminal's exclusive mode.
int TakeExclusive(int fd);
// Gives the exclusive mode back before the close, so that a descriptor held
// elsewhere (the other end of a pseudo-terminal) does not keep the device
// closed to everyone.
void ReleaseExclusive(int fd);
// Raw 115200 8N1: no echo, no line editing, no CR/LF translation, no XON/XOFF,
// no RTS/CTS, modem lines ignored (CLOCAL), receiver on.
int SetRawLine(int fd);
// Lowers DTR and RTS. A pseudo-terminal has no modem lines: not an error.
void LowerModemLines(int fd);
// Asks the driver to hand over each received byte at once instead of waiting
// for its latency timer (USB adapters). Ignored where the driver has no such
// mode, as on a pseudo-terminal.
void RequestLowLatency(int fd);

}  // namespace stb::posix_serial
