/*
 * Provides the system helpers: whether a stream is a terminal and its width, a serial device's USB
 * identity read from sysfs attributes, and a self-pipe that turns SIGINT and SIGTERM into bytes
 * read back by Take. The signal handler writes to one global descriptor, set by the latest pipe
 * made and cleared when a pipe is destroyed.
 */
#include "app/station_system.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace stb::app {

namespace fs = std::filesystem;

namespace {

// The write end the handler uses; -1 when no pipe is set, and a signal then writes nothing.
int g_signal_write = -1;

void OnSignal(int) {
  const char c = 1;
  // Only write, an async-signal-safe call, runs in the handler; the pipe is nonblocking, so a full
  // pipe drops the byte rather than blocking.
  if (g_signal_write >= 0) [[maybe_unused]] ssize_t n = ::write(g_signal_write, &c, 1);
}

std::string Attribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name);
  std::string value;
  std::getline(in, value);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

}  // namespace

bool IsTerminal(FILE* f) { return ::isatty(::fileno(f)) == 1; }

int TerminalWidth(FILE* f) {
  winsize ws{};
  if (::ioctl(::fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

TUsbIdentity UsbIdentityOf(const std::string& device) {
  // /dev/ttyUSB0 (or a link to it) -> /sys/class/tty/ttyUSB0/device, then up
  // the tree to the USB device that carries the vendor and product.
  std::error_code ec;
  const fs::path real = fs::canonical(device, ec);
  if (ec) return {};
  fs::path dir = fs::canonical(fs::path("/sys/class/tty") / real.filename() / "device", ec);
  if (ec) return {};
  // Walks at most six levels up from the tty's device directory, stopping at the root; the first
  // directory holding idVendor is taken as the USB device.
  for (int up = 0; up < 6 && !dir.empty() && dir != dir.root_path(); ++up, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    TUsbIdentity id;
    id.vendor = Attribute(dir, "idVendor");
    id.product = Attribute(dir, "idProduct");
    id.serial = Attribute(dir, "serial");
    id.manufacturer = Attribute(dir, "manufacturer");
    id.description = Attribute(dir, "product");
    id.path = dir.filename().string();
    return id;
  }
  return {};
}

TSignalPipe::TSignalPipe() {
  // On failure both ends are -1 and no handlers are installed; Take's read then fails at once and
  // returns 0.
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds_[0] = fds_[1] = -1;
    return;
  }
  g_signal_write = fds_[1];
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

TSignalPipe::~TSignalPipe() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  g_signal_write = -1;
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

int TSignalPipe::Take() {
  char buf[16];
  int count = 0;
  // Drains all pending bytes; the count is the number of signals whose byte was written since the
  // last Take, e.g. two Ctrl+C presses give 2.
  for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) count += static_cast<int>(n);
  return count;
}

}  // namespace stb::app
