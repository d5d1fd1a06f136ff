// The serial port on POSIX termios, driven by an event loop: raw 115200 8N1
// without flow control, DTR and RTS low, exclusive, non-blocking.
//
// Received bytes are read into the port's own queue when the loop reports
// the device readable, and the receive event follows at once, on the loop's
// thread; a handler that opens a modal box (a nested loop) still gets the
// events of later bytes, from that loop. A send is written at once; what the
// device does not take waits for it to become writable, with later sends
// queued behind it. A device that goes away closes the port and is reported
// with kSerialDeviceGone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/hot_path.h"
#include "serial/posix/receive_clock.h"
#include "serial/serial_port.h"

namespace stb {

class TPosixSerialPort final : public ISerialPort {
 public:
  explicit TPosixSerialPort(IEventLoop& loop);
  ~TPosixSerialPort() override;
  TPosixSerialPort(const TPosixSerialPort&) = delete;
  TPosixSerialPort& operator=(const TPosixSerialPort&) = delete;

  void OpenPort() override;
  void ClosePort() override;
  STB_HOT bool IsOpen() const override { return fd_ >= 0; }

  void SendString(const std::string& s) override;
  void SendByte(uint8_t b) override;
  void SendBytes(const uint8_t* p, int32_t n) override;
  int32_t ReceiveBytes(uint8_t* p, int32_t n) override;
  void ReceiveAll(std::string& s) override;
  int64_t QuietMilliseconds() const override;

 private:
  void Queue(const uint8_t* p, size_t n);
  void OnReady(unsigned events);
  // False when the receive event's handler let the port go.
  bool ReadInput();
  // Free storage behind the queued bytes, at least one read's worth.
  size_t RoomToRead();
  void Flush();
  size_t WriteNow(const uint8_t* p, size_t n);
  void DrainBeforeClose();
  void WatchWritable(bool on);
  void Lost();
  void CloseDevice();

  IEventLoop& loop_;
  int fd_ = -1;
  IEventLoop::WatchId watch_ = 0;
  uint64_t opening_ = 0;      // counts the opens, so a late step hits only its own
  bool lost_ = false;         // the device went away; the close is on its way
  bool watching_writable_ = false;
  posix_serial::TReceiveClock receive_clock_;  // stamps the last byte, or the open
  std::vector<uint8_t> in_;   // storage of the received bytes, queued from in_pos_ to in_end_
  size_t in_pos_ = 0;
  size_t in_end_ = 0;
  std::vector<uint8_t> out_;  // to send, from out_pos_ on
  size_t out_pos_ = 0;
  // Posted steps, which do nothing once the port has been destroyed.
  TOwnedPosts later_{loop_};
};

}  // namespace stb
