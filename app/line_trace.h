// The line trace (run --trace FILE): a serial port that passes everything to
// the real one and writes every byte in both directions to a file, with the
// time it went or came, for diagnosing a box. Opening, closing and line
// errors are written too.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace stb::app {

class TracingSerialPort : public ISerialPort {
 public:
  // Traces the traffic of inner into out, which must stay open while the
  // port lives.
  TracingSerialPort(ISerialPort& inner, std::ostream& out);
  ~TracingSerialPort() override;

  void OpenPort() override;
  void ClosePort() override;
  bool IsOpen() const override { return inner_.IsOpen(); }
  void SendString(const std::string& s) override;
  void SendByte(uint8_t b) override;
  void SendBytes(const uint8_t* p, int32_t n) override;
  int32_t ReceiveBytes(uint8_t* p, int32_t n) override;
  void ReceiveAll(std::string& s) override;
  int64_t QuietMilliseconds() const override { return inner_.QuietMilliseconds(); }

 private:
  // "PC->box" for what is sent, "box->PC" for what is received.
  void Bytes(const char* direction, const uint8_t* p, size_t n);
  void Event(const std::string& text);

  ISerialPort& inner_;
  std::ostream& out_;
};

}  // namespace stb::app
