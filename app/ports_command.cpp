// "ports": the serial ports the system reports, one a line, with the USB
// identity of adapters; the port list of the window and of run shows them
// after COM1 to COM4.
#include <cstdio>

#include "app/commands.h"
#include "app/terminal_text.h"
#include "serial/port_list.h"

namespace stb::app {

int RunPorts(const Args& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::printf(
          "usage: stbupgrade ports\n"
          "Lists the serial ports of this system, one a line: the device, and for a USB\n"
          "adapter its vendor and product ids, product name and serial number.\n");
      return 0;
    }
    std::fprintf(stderr, "stbupgrade ports: unknown option '%s' (see stbupgrade ports --help)\n", a.c_str());
    return 2;
  }
  const std::vector<TPortInfo> ports = ListSystemPorts();
  if (ports.empty()) std::printf("no serial ports were found\n");
  // Product names and serial numbers come from the adapters themselves.
  for (const TPortInfo& p : ports) std::printf("%s\n", ForStdout(DescribePort(p)).c_str());
  return 0;
}

}  // namespace stb::app
