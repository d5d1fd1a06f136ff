// The serial port on the Win32 communications API, driven by an event loop:
// \\.\COMn opened exclusively and overlapped, 115200 8N1 without flow
// control, DTR and RTS off.
//
// Reading: an overlapped ReadFile of one byte is always pending, and the
// loop watches its event. Its time-outs (MAXDWORD, MAXDWORD, a constant) end
// it at the first byte, or with nothing after the constant. Once it has its
// byte, ClearCommError tells how many more are queued (and reports line
// errors) and one read takes them, which completes at once. This is used
// instead of WaitCommEvent, which fails on the pseudo-terminals that wine maps
// to COM ports; and a longer first read would, under wine, wait until it is
// full rather than return with what has arrived. Received bytes
// go to the port's own queue and the receive event is posted to the loop, so
// it runs on the loop's thread after the call that saw the bytes has
// returned, and a handler that opens a modal box still gets later events.
// Line errors found by ClearCommError are reported through OnError.
//
// Writing: sends are queued and leave together, in order, in one overlapped
// WriteFile once the running handler has returned to the loop; what is queued
// meanwhile follows when it completes.
//
// A device that goes away (a read or write fails) closes the port and is
// reported with kSerialDeviceGone.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "serial/serial_port.h"

namespace stb {

class TWinSerialPort final : public ISerialPort {
 public:
  explicit TWinSerialPort(IEventLoop& loop);
  ~TWinSerialPort() override;
  TWinSerialPort(const TWinSerialPort&) = delete;
  TWinSerialPort& operator=(const TWinSerialPort&) = delete;

  void OpenPort() override;
  void ClosePort() override;
  bool IsOpen() const override { return io_ != nullptr; }

  void SendString(const std::string& s) override;
  void SendByte(uint8_t b) override;
  void SendBytes(const uint8_t* p, int32_t n) override;
  int32_t ReceiveBytes(uint8_t* p, int32_t n) override;
  void ReceiveAll(std::string& s) override;
  int64_t QuietMilliseconds() const override;

 private:
  struct TIo;  // the handle and the overlapped state of one opening

  void Queue(const uint8_t* p, size_t n);
  void StartRead();
  void OnReadDone();
  bool ReadQueued();
  void StartWrite();
  void OnWriteDone();
  void Lost();
  void CloseDevice(bool drain);

  IEventLoop& loop_;
  std::unique_ptr<TIo> io_;
  uint64_t opening_ = 0;  // counts the opens, so a late step hits only its own
  bool lost_ = false;     // the device went away; the close is on its way
  bool delivery_posted_ = false;
  bool flush_posted_ = false;
  int64_t last_receive_ms_ = 0;  // tick count of the last byte, or of the open
  std::vector<uint8_t> in_;   // received, from in_pos_ on
  size_t in_pos_ = 0;
  std::vector<uint8_t> out_;  // queued, not yet handed to WriteFile
  // Posted steps, which do nothing once the port has been destroyed.
  TOwnedPosts later_{loop_};
};

// The device path that opens a port name: "COM12" becomes "\\.\COM12"
// (which every COM number needs from COM10 on); a name that is a path
// already is used as it is.
std::string WinDevicePath(const std::string& name);

}  // namespace stb
