// The serial ports of Windows: the values of HARDWARE\DEVICEMAP\SERIALCOMM,
// where every serial driver enters its ports while they are present. Each
// value's data is the port's name ("COM3"), its name the driver's device
// ("\Device\Serial0", "\Device\VCP0").
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "serial/port_list.h"

namespace stb {

namespace {

// "COM" and a number sort by the number (COM2 before COM10), other names
// after them by name.
bool ComesBefore(const TPortInfo& a, const TPortInfo& b) {
  auto number = [](const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return -1L;
    for (size_t i = 3; i < name.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1L;
    return std::strtol(name.c_str() + 3, nullptr, 10);
  };
  const long na = number(a.device), nb = number(b.device);
  if ((na < 0) != (nb < 0)) return na >= 0;
  if (na != nb) return na < nb;
  return a.device < b.device;
}

}  // namespace

std::vector<TPortInfo> ListSystemPorts() {
  std::vector<TPortInfo> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return ports;  // no serial driver has entered a port
  for (DWORD i = 0;; ++i) {
    char name[256];
    BYTE data[256];
    DWORD name_size = sizeof name, data_size = sizeof data - 1, type = 0;
    const LONG r = ::RegEnumValueA(key, i, name, &name_size, nullptr, &type, data, &data_size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    std::string device(reinterpret_cast<const char*>(data), data_size);
    while (!device.empty() && device.back() == '\0') device.pop_back();
    if (!device.empty()) ports.push_back({device, {}, {}, {}, {}, std::string(name, name_size)});
  }
  ::RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), ComesBefore);
  return ports;
}

}  // namespace stb
