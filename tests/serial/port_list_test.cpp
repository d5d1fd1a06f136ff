// The port listing on a made-up sysfs tree: which tty entries are ports,
// the USB identity of adapters, the order, and the port list's entries.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "serial/port_list.h"
#include "serial/posix/sysfs_ports.h"

namespace {

namespace fs = std::filesystem;
using stb::TPortInfo;

class SysfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/stbupgrade-sysfs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "class/tty");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void Attribute(const fs::path& file, const std::string& value) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << value << "\n";
  }
  // A tty entry; with a device folder, its "device" link and driver.
  fs::path Tty(const std::string& name, const std::string& device = "", const std::string& driver = "") {
    const fs::path entry = root_ / "class/tty" / name;
    fs::create_directories(entry);
    if (device.empty()) return entry;
    const fs::path dev = root_ / "devices" / device;
    fs::create_directories(dev);
    fs::create_directory_symlink(dev, entry / "device");
    if (!driver.empty()) {
      fs::create_directories(root_ / "drivers" / driver);
      fs::create_directory_symlink(root_ / "drivers" / driver, dev / "driver");
    }
    return entry;
  }
  // A USB device with the given attributes; its interface holds the port.
  std::string UsbPort(const std::string& usb, const std::map<std::string, std::string>& attributes,
                      const std::string& port) {
    for (const auto& [name, value] : attributes) Attribute(root_ / "devices" / usb / name, value);
    return usb + "/" + usb + ":1.0/" + port;
  }
  void Driver(const std::string& device, const std::string& driver) {
    fs::create_directories(root_ / "drivers" / driver);
    fs::create_directory_symlink(root_ / "drivers" / driver, root_ / "devices" / device / "driver");
  }
  // The devices are named in a folder of the tree: a port that has to be
  // opened to be checked cannot be.
  std::vector<TPortInfo> List() {
    return stb::posix_serial::ListPortsIn((root_ / "class/tty").string(), (root_ / "dev").string());
  }
  std::string Dev(const std::string& name) const { return (root_ / "dev" / name).string(); }

  fs::path root_;
};

TEST_F(SysfsTree, OnlyDevicesAreListedWithTheirUsbIdentityInNumberOrder) {
  Tty("tty0");      // a virtual console: no device
  Tty("ptmx");
  Tty("ttyUSB0", UsbPort("usb1/1-2", {{"idVendor", "0403"}, {"idProduct", "6001"}, {"serial", "A50285BI"},
                                      {"product", "FT232R USB UART"}}, "ttyUSB0"), "ftdi_sio");
  Tty("ttyACM0", UsbPort("usb1/1-3", {{"idVendor", "2341"}, {"idProduct", "0043"}}, "ttyACM0"), "cdc_acm");
  // The standard UART driver: only ports whose UART answers.
  Attribute(Tty("ttyS0", "pnp0/00:01/00:01:0/00:01:0.0", "port") / "type", "4");
  Driver("pnp0/00:01/00:01:0", "ctrl");
  Driver("pnp0/00:01", "serial");
  Attribute(Tty("ttyS1", "platform/serial8250/ttyS1", "serial8250") / "type", "0");
  Attribute(Tty("ttyS10", "platform/serial8250/ttyS10", "serial8250") / "type", "4");
  Attribute(Tty("ttyS2", "platform/serial8250/ttyS2", "serial8250") / "type", "1");
  Tty("ttyS3", "platform/serial8250/ttyS3", "serial8250");  // cannot be checked: left out
  // Another driver's port, not on USB.
  Tty("ttyAMA0", "platform/uart-pl011", "uart-pl011");

  const std::vector<TPortInfo> ports = List();
  std::vector<std::string> devices;
  for (const auto& p : ports) devices.push_back(p.device);
  EXPECT_EQ(devices, (std::vector<std::string>{Dev("ttyACM0"), Dev("ttyAMA0"), Dev("ttyS0"), Dev("ttyS2"),
                                               Dev("ttyS10"), Dev("ttyUSB0")}));
  ASSERT_EQ(ports.size(), 6u);
  const TPortInfo& ftdi = ports[5];
  EXPECT_EQ(ftdi.usb_vid, "0403");
  EXPECT_EQ(ftdi.usb_pid, "6001");
  EXPECT_EQ(ftdi.serial, "A50285BI");
  EXPECT_EQ(ftdi.product, "FT232R USB UART");
  EXPECT_EQ(ftdi.description, "ftdi_sio");
  const TPortInfo& acm = ports[0];
  EXPECT_EQ(acm.usb_vid, "2341");
  EXPECT_EQ(acm.serial, "");
  EXPECT_EQ(acm.product, "");
  const TPortInfo& uart = ports[1];
  EXPECT_EQ(uart.usb_vid, "");
  EXPECT_EQ(uart.description, "uart-pl011");
  // Between a UART port and its controller's driver the serial core has
  // devices of its own.
  EXPECT_EQ(ports[2].description, "serial");
}

TEST_F(SysfsTree, NoTreeNoPorts) {
  EXPECT_TRUE(stb::posix_serial::ListPortsIn((root_ / "missing").string(), "/dev").empty());
}

TEST(PortDescription, NamesTheDeviceAndItsUsbIdentityAndShowsControlBytesEscaped) {
  TPortInfo p{"/dev/ttyUSB0", "0403", "6001", "A5\x1b[2J", "FT232R", "ftdi_sio"};
  EXPECT_EQ(stb::DescribePort(p), "/dev/ttyUSB0  USB 0403:6001  \"FT232R\"  serial A5\\x1B[2J  (ftdi_sio)");
  EXPECT_EQ(stb::DescribePort(TPortInfo{"/dev/ttyS0", "", "", "", "", ""}), "/dev/ttyS0");
}

}  // namespace
