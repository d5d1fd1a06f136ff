/*
 * Backs the fake port's receive side: Deliver appends bytes and raises OnRxChar at once,
 * ReceiveBytes and ReceiveAll take them from the front, and Vanish empties the queue before
 * reporting kSerialDeviceGone. While closed, delivered bytes are dropped.
 */
#include "serial/testing/fake_serial_port.h"

#include <algorithm>

#include "platform/errors.h"

namespace stb::testing {

void FakeSerialPort::OpenPort() {
  ++open_calls;
  if (fail_open) throw ESerialError("Cannot open " + DeviceName());
  opened_devices.push_back(DeviceName());
  open_ = true;
  // The quiet time counts from the open until a byte comes.
  last_receive_ms_ = clock();
}

int32_t FakeSerialPort::ReceiveBytes(uint8_t* p, int32_t n) {
  if (!open_ || n <= 0) return 0;
  // max_read also caps the count: with max_read 3 and 10 bytes queued, a call returns 3.
  const int32_t count = static_cast<int32_t>(std::min<size_t>({rx_.size(), static_cast<size_t>(n),
                                                               static_cast<size_t>(max_read)}));
  for (int32_t i = 0; i < count; ++i) {
    p[i] = static_cast<uint8_t>(rx_.front());
    rx_.pop_front();
  }
  return count;
}

void FakeSerialPort::ReceiveAll(std::string& s) {
  s.clear();
  if (!open_) return;
  s.assign(rx_.begin(), rx_.end());
  rx_.clear();
}

void FakeSerialPort::Deliver(const std::string& bytes) {
  if (!open_) return;
  rx_.insert(rx_.end(), bytes.begin(), bytes.end());
  // An empty arrival still raises the event, but the quiet time keeps running.
  if (!bytes.empty()) last_receive_ms_ = clock();
  if (OnRxChar) OnRxChar(static_cast<int32_t>(bytes.size()));
}

void FakeSerialPort::Vanish() {
  if (!open_) return;
  open_ = false;
  rx_.clear();
  if (OnError) OnError(kSerialDeviceGone);
}

std::string FakeSerialPort::Sent() const {
  std::string all;
  for (const auto& s : sends) all += s;
  return all;
}

}  // namespace stb::testing
