/*
 * Wraps another serial port: every call passes through to it, and each byte sent or received while
 * it is open is written to a text stream as a timestamped hex dump. Opens, closes, failed opens
 * and line errors are written as one-line events. The constructor takes over the inner port's
 * receive and error callbacks and forwards them to this port's own; the destructor clears them, so
 * the inner port never calls into a destroyed tracer. The name and number set on this wrapper are
 * copied onto the inner port at open.
 */
#include "app/line_trace.h"

#include <cstdio>

#include "main/time_text.h"
#include "platform/errors.h"

namespace stb::app {

namespace {
constexpr size_t kPerLine = 16;
constexpr int kTimeDigits = 6;

std::string ErrorText(int32_t errors) {
  std::string text;
  if (errors & kSerialLineError) text += " line error";
  if (errors & kSerialDeviceGone) text += " device gone";
  char code[24];
  // The raw mask is always appended, so bits without a name still appear.
  std::snprintf(code, sizeof code, " (0x%X)", static_cast<unsigned>(errors));
  return "error" + text + code;
}
}  // namespace

TracingSerialPort::TracingSerialPort(ISerialPort& inner, std::ostream& out) : inner_(inner), out_(out) {
  inner_.OnRxChar = [this](int32_t n) {
    if (OnRxChar) OnRxChar(n);
  };
  inner_.OnError = [this](int32_t errors) {
    Event(ErrorText(errors));
    if (OnError) OnError(errors);
  };
}

TracingSerialPort::~TracingSerialPort() {
  inner_.OnRxChar = nullptr;
  inner_.OnError = nullptr;
}

void TracingSerialPort::OpenPort() {
  // Opening an open port does nothing and logs nothing. Settings are made on the wrapper, so they
  // are copied to the inner port before it opens.
  if (inner_.IsOpen()) return;
  inner_.SetDeviceName(DeviceName());
  inner_.SetPortNum(PortNum());
  try {
    inner_.OpenPort();
  } catch (const ESerialError& e) {
    // A failed open is logged, then the same exception goes on to the caller.
    Event(std::string("open failed: ") + e.what());
    throw;
  }
  Event("open " + DeviceName() + " (" + SystemDeviceForPort(DeviceName()) + ")");
}

void TracingSerialPort::ClosePort() {
  if (!inner_.IsOpen()) return;
  inner_.ClosePort();
  Event("close " + DeviceName());
}

void TracingSerialPort::SendString(const std::string& s) {
  // Sends are traced before they go out, and only while the port is open; a send on a closed port
  // still reaches the inner port.
  if (inner_.IsOpen()) Bytes("PC->box", reinterpret_cast<const uint8_t*>(s.data()), s.size());
  inner_.SendString(s);
}

void TracingSerialPort::SendByte(uint8_t b) {
  if (inner_.IsOpen()) Bytes("PC->box", &b, 1);
  inner_.SendByte(b);
}

void TracingSerialPort::SendBytes(const uint8_t* p, int32_t n) {
  if (inner_.IsOpen() && n > 0) Bytes("PC->box", p, static_cast<size_t>(n));
  inner_.SendBytes(p, n);
}

int32_t TracingSerialPort::ReceiveBytes(uint8_t* p, int32_t n) {
  const int32_t got = inner_.ReceiveBytes(p, n);
  if (got > 0) Bytes("box->PC", p, static_cast<size_t>(got));
  return got;
}

void TracingSerialPort::ReceiveAll(std::string& s) {
  inner_.ReceiveAll(s);
  if (!s.empty()) Bytes("box->PC", reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// One line per 16 bytes: time, direction, offset in the chunk, the bytes in
// hexadecimal and as printable characters.
void TracingSerialPort::Bytes(const char* direction, const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string time = Timestamp(kTimeDigits);
  // Example: a 20-byte chunk gives two lines, at +0000 and +0010. The second line has four hex
  // cells and twelve blank cells of three spaces, so its text column lines up. Every line of a
  // chunk shares one timestamp and shows the chunk's total size.
  for (size_t line = 0; line < n; line += kPerLine) {
    std::string hex, text;
    for (size_t i = line; i < line + kPerLine; ++i) {
      if (i < n) {
        hex += kHex[p[i] >> 4];
        hex += kHex[p[i] & 0xF];
        hex += ' ';
        text += p[i] >= 32 && p[i] < 127 ? static_cast<char>(p[i]) : '.';
      } else {
        hex += "   ";
      }
    }
    char head[64];
    std::snprintf(head, sizeof head, "  %s %5zu  +%04zX  ", direction, n, line);
    out_ << time << head << hex << " |" << text << "|\n";
  }
  out_.flush();
}

void TracingSerialPort::Event(const std::string& text) {
  out_ << Timestamp(kTimeDigits) << "  " << text << '\n';
  out_.flush();
}

}  // namespace stb::app
