// The serial ports this system reports, with what identifies a USB adapter.
#pragma once

#include <string>
#include <vector>

namespace stb {

struct TPortInfo {
  std::string device;       // what the port is opened by: "/dev/ttyUSB0", "COM5"
  std::string usb_vid;      // USB vendor and product ids, four hexadecimal digits; empty when not USB
  std::string usb_pid;
  std::string serial;       // the adapter's serial number, when it has one
  std::string product;      // the adapter's product name, when it has one
  std::string description;  // what the system calls the port's driver or device
};

// The system's serial ports: real devices only, in the system's order of
// names (ttyS2 before ttyS10).
std::vector<TPortInfo> ListSystemPorts();

// The devices of ListSystemPorts(), for the port list.
std::vector<std::string> SystemPortNames();

// One line for a person: the device, then its USB identity where it has one.
std::string DescribePort(const TPortInfo& port);

}  // namespace stb
