/*
 * Gathers what the station takes from the system: one event loop created with the runtime, serial
 * ports made on that loop, the system's port names, USB identities and terminal width.
 */
#include "app/station_runtime.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "serial/port_list.h"

namespace stb::app {

namespace fs = std::filesystem;

TStationRuntime::TStationRuntime() : loop_(CreateSystemEventLoop()) {}

TStationRuntime::~TStationRuntime() = default;

TStationServices TStationRuntime::Services() {
  TStationServices s;
  // The lambda captures this, so the services must not outlive the runtime whose loop the ports
  // use.
  s.make_port = [this] { return CreateSystemSerialPort(*loop_); };
  s.list_ports = [] { return SystemPortNames(); };
  s.usb_identity = UsbIdentityOf;
  return s;
}

int TerminalWidth(FILE* f) {
  winsize ws{};
  if (::ioctl(::fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

TUsbIdentity UsbIdentityOf(const std::string& device) {
  std::error_code ec;
  const fs::path real = fs::canonical(device, ec);
  if (ec) return {};
  for (const TPortInfo& p : ListSystemPorts()) {
    // Both paths are made canonical, so a link to a device still matches its listed port; ports
    // without a USB vendor are skipped.
    if (p.usb_vid.empty() || fs::canonical(p.device, ec) != real) continue;
    TUsbIdentity id;
    id.vendor = p.usb_vid;
    id.product = p.usb_pid;
    id.serial = p.serial;
    id.name = p.product;
    id.description = p.description;
    return id;
  }
  return {};
}

}  // namespace stb::app
