#include "serial/port_list.h"

#include <cstdio>

namespace stb {

namespace {
// Names and serial numbers come from the adapter itself: control bytes in
// them are shown as \xNN instead of reaching the terminal.
std::string Shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b != 127) {
      out.push_back(c);
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
    out += escaped;
  }
  return out;
}
}  // namespace

std::vector<std::string> SystemPortNames() {
  std::vector<std::string> names;
  for (const TPortInfo& p : ListSystemPorts()) names.push_back(p.device);
  return names;
}

std::string DescribePort(const TPortInfo& port) {
  std::string line = Shown(port.device);
  if (!port.usb_vid.empty() || !port.usb_pid.empty())
    line += "  USB " + Shown(port.usb_vid) + ":" + Shown(port.usb_pid);
  if (!port.product.empty()) line += "  \"" + Shown(port.product) + "\"";
  if (!port.serial.empty()) line += "  serial " + Shown(port.serial);
  if (!port.description.empty()) line += "  (" + Shown(port.description) + ")";
  return line;
}

}  // namespace stb
