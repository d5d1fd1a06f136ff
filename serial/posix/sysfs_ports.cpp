// Port listing on Linux. Every tty has an entry in /sys/class/tty; a real
// port's entry has a "device" link (virtual consoles and pseudo-terminals
// have none). The standard UART driver registers a fixed number of ports
// whether or not a UART answers there; ports without a UART are left out. A
// USB adapter's identity is in the attributes of the USB device above the
// port in the device tree.
#include "serial/posix/sysfs_ports.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace stb::posix_serial {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute; empty when it cannot be read.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The name a link points at: "ftdi_sio" for .../drivers/ftdi_sio.
std::string LinkTargetName(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

#if defined(__linux__)
// The driver's idea of the UART type; PORT_UNKNOWN (0) when none answers.
bool UartTypeFromDevice(const std::string& device, int& type) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct s{};
  const bool ok = ::ioctl(fd, TIOCGSERIAL, &s) == 0;
  ::close(fd);
  if (ok) type = s.type;
  return ok;
}
#else
bool UartTypeFromDevice(const std::string&, int&) { return false; }
#endif

// Whether a UART answers at the port. The serial core's "type" attribute
// says so for every UART port (readable by the privileged only); where it
// cannot be read the standard UART driver is asked, as it is the one that
// registers ports without a UART. A port of that driver that cannot be
// checked is left out: the first four are in the list as COM1 to COM4 all
// the same.
bool UartPresent(const fs::path& entry, const std::string& device, const std::string& driver) {
  const std::string text = ReadAttribute(entry / "type");
  if (!text.empty()) return text.find_first_not_of('0') != std::string::npos;
  if (driver != "serial8250") return true;
  int type = 0;
  return UartTypeFromDevice(device, type) && type != 0;
}

// The driver of the port's device. Newer kernels put the serial core's own
// "port" and "ctrl" devices between a UART port and its controller; the
// controller's driver is the one that names the port.
std::string DriverOf(const fs::path& device_link) {
  std::error_code ec;
  fs::path dir = fs::canonical(device_link, ec);
  if (ec) return {};
  for (; dir.has_relative_path(); dir = dir.parent_path()) {
    if (!fs::exists(dir / "driver", ec)) continue;
    const std::string name = LinkTargetName(dir / "driver");
    if (name != "port" && name != "ctrl") return name;
  }
  return {};
}

// Fills in the USB identity from the nearest USB device above the port.
void ReadUsbIdentity(const fs::path& device_link, TPortInfo& info) {
  std::error_code ec;
  fs::path dir = fs::canonical(device_link, ec);
  if (ec) return;
  for (; dir.has_relative_path(); dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec) || !fs::exists(dir / "idProduct", ec)) continue;
    info.usb_vid = ReadAttribute(dir / "idVendor");
    info.usb_pid = ReadAttribute(dir / "idProduct");
    info.serial = ReadAttribute(dir / "serial");
    info.product = ReadAttribute(dir / "product");
    return;
  }
}

// Names in the order a person counts them: a name's digits at its end
// compare as a number.
std::tuple<std::string, unsigned long, std::string> SortKey(const std::string& name) {
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  const std::string number = name.substr(digits).substr(0, 9);
  return {name.substr(0, digits), number.empty() ? 0ul : std::stoul(number), name};
}

// The kernel's own terminals, which never have a device: the virtual
// consoles (tty, tty0 to tty63), the console and the pseudo-terminal
// multiplexer. Most of the class's entries are these; they are passed over
// without asking the system.
bool IsVirtualTerminal(const std::string& name) {
  if (name == "tty" || name == "console" || name == "ptmx") return true;
  return name.size() > 3 && name.size() <= 5 && name.compare(0, 3, "tty") == 0 &&
         name.find_first_not_of("0123456789", 3) == std::string::npos;
}

}  // namespace

std::vector<TPortInfo> ListPortsIn(const std::string& class_dir, const std::string& dev_dir) {
  std::vector<std::tuple<std::string, unsigned long, std::string>> names;
  std::error_code ec;
  for (fs::directory_iterator it(class_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsVirtualTerminal(name)) names.push_back(SortKey(name));
  }
  std::sort(names.begin(), names.end());

  std::vector<TPortInfo> ports;
  for (const auto& [prefix, number, name] : names) {
    const fs::path entry = fs::path(class_dir) / name;
    const fs::path device_link = entry / "device";
    if (!fs::exists(device_link, ec)) continue;
    TPortInfo info;
    info.device = (fs::path(dev_dir) / name).string();
    info.description = DriverOf(device_link);
    if (!UartPresent(entry, info.device, info.description)) continue;
    ReadUsbIdentity(device_link, info);
    ports.push_back(std::move(info));
  }
  return ports;
}

}  // namespace stb::posix_serial

namespace stb {

std::vector<TPortInfo> ListSystemPorts() { return posix_serial::ListPortsIn("/sys/class/tty", "/dev"); }

}  // namespace stb
