// The serial ports of a Linux system, read from its tty class in sysfs.
#pragma once

#include <string>
#include <vector>

#include "serial/port_list.h"

namespace stb::posix_serial {

// The ports below class_dir (normally /sys/class/tty) whose devices are
// named in dev_dir (normally /dev): only entries backed by a device, and of
// the standard UART driver's ports only those whose UART is there.
std::vector<TPortInfo> ListPortsIn(const std::string& class_dir, const std::string& dev_dir);

}  // namespace stb::posix_serial
