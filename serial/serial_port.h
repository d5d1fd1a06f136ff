// The serial port the program talks through. Sends are queued and leave in
// order; while the port is closed sends and reads do nothing and raise
// nothing; reads never wait; events arrive on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace stb {

class IEventLoop;

// Bits of the value passed to ISerialPort::OnError.
inline constexpr int32_t kSerialLineError = 0x1;    // framing, parity or overrun on the line
inline constexpr int32_t kSerialDeviceGone = 0x100; // the device went away; the port reports closed

class ISerialPort {
 public:
  virtual ~ISerialPort() = default;

  // Opens DeviceName; raises ESerialError when the device cannot be opened.
  virtual void OpenPort() = 0;
  virtual void ClosePort() = 0;
  virtual bool IsOpen() const = 0;

  virtual void SendString(const std::string& s) = 0;
  virtual void SendByte(uint8_t b) = 0;
  virtual void SendBytes(const uint8_t* p, int32_t n) = 0;
  // Copies up to n queued bytes and returns their count.
  virtual int32_t ReceiveBytes(uint8_t* p, int32_t n) = 0;
  // Takes every queued byte into s.
  virtual void ReceiveAll(std::string& s) = 0;
  // How long the line has been quiet: milliseconds since the port last
  // received a byte, or since it opened when none came. A lower bound, within
  // two steps of the system's coarse clock, that costs a received byte next
  // to nothing; 0 while the port is closed.
  virtual int64_t QuietMilliseconds() const = 0;

  const std::string& DeviceName() const { return device_name_; }
  // Assignable only while the port is closed; raises ESerialError otherwise.
  void SetDeviceName(const std::string& name);
  int PortNum() const { return port_num_; }
  void SetPortNum(int n) { port_num_ = n; }

  // Bytes are queued (their count); bound by the main window.
  std::function<void(int32_t)> OnRxChar;
  // Line errors (kSerial... bits); bound by the main window.
  std::function<void(int32_t)> OnError;

 protected:
  std::string device_name_ = "COM1";
  int port_num_ = 1;
};

// The least time that can lie between two readings of a coarse clock that
// advances in steps of `step` ms. Each reading lags the moment it was taken
// by less than a step, so the true time between them is their difference
// give or take a step.
inline int64_t QuietLowerBound(int64_t last, int64_t now, int64_t step) {
  return now - last > step ? now - last - step : 0;
}

// The native serial port of this system, driven by the given loop: its
// events arrive on the loop's thread.
std::unique_ptr<ISerialPort> CreateSystemSerialPort(IEventLoop& loop);

// The system device behind a port name: "COM1" to "COM4" map to /dev/ttyS0 to
// /dev/ttyS3 on Linux and stay as they are on Windows; any other name (a
// device path) is used unchanged.
std::string SystemDeviceForPort(const std::string& name);

// The entries of the port list: "COM1" to "COM4", then the given system
// ports that are not among them (nor the devices they stand for).
std::vector<std::string> PortListEntries(const std::vector<std::string>& system_ports);

}  // namespace stb
