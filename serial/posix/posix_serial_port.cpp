#include "serial/posix/posix_serial_port.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/errors.h"
#include "platform/hot_path.h"
#include "platform/open_failure.h"
#include "serial/port_list.h"
#include "serial/posix/line_setup.h"

namespace stb {

namespace {
// How long a close waits for queued bytes while the device takes none.
constexpr int kDrainMilliseconds = 1000;
constexpr size_t kReadChunk = 4096;

// The text names the port as chosen and the device behind it, then the
// cause: who holds it, the group to join, or the ports there are.
[[noreturn]] void FailOpen(const std::string& name, const std::string& device, int error) {
  const std::string named = name == device ? device : name + " (" + device + ")";
  // Only ports that can be opened are worth naming: the system may know of
  // ports whose device file is not there.
  std::vector<std::string> ports;
  for (const std::string& p : SystemPortNames())
    if (::access(p.c_str(), F_OK) == 0) ports.push_back(p);
  throw ESerialError("Cannot open " + named + ": " + DescribePortOpenFailure(device, error, ports), error);
}

}  // namespace

TPosixSerialPort::TPosixSerialPort(IEventLoop& loop) : loop_(loop) {}

TPosixSerialPort::~TPosixSerialPort() {
  OnRxChar = nullptr;
  OnError = nullptr;
  ClosePort();
}

void TPosixSerialPort::OpenPort() {
  if (IsOpen()) return;
  const std::string device = SystemDeviceForPort(DeviceName());
  const int fd = posix_serial::OpenDevice(device.c_str());
  if (fd < 0) FailOpen(DeviceName(), device, errno);
  int error = posix_serial::TakeExclusive(fd);
  if (error == 0) {
    error = posix_serial::SetRawLine(fd);
    if (error != 0) posix_serial::ReleaseExclusive(fd);
  }
  if (error != 0) {
    ::close(fd);
    FailOpen(DeviceName(), device, error);
  }
  posix_serial::LowerModemLines(fd);
  posix_serial::RequestLowLatency(fd);

  fd_ = fd;
  ++opening_;
  lost_ = false;
  in_pos_ = in_end_ = 0;
  out_.clear();
  out_pos_ = 0;
  receive_clock_.Opened();
  watch_ = loop_.Watch(fd_, IEventLoop::kReadable, [this](unsigned events) { OnReady(events); });
}

void TPosixSerialPort::ClosePort() {
  if (fd_ < 0) return;
  // What was queued leaves before the port closes: the last reply of a
  // transfer is often sent just before.
  if (!lost_) DrainBeforeClose();
  CloseDevice();
}

void TPosixSerialPort::CloseDevice() {
  if (watch_ != 0) loop_.Unwatch(watch_);
  watch_ = 0;
  watching_writable_ = false;
  posix_serial::ReleaseExclusive(fd_);
  ::close(fd_);
  fd_ = -1;
  lost_ = false;
  in_pos_ = in_end_ = 0;
  out_.clear();
  out_pos_ = 0;
}

void TPosixSerialPort::SendString(const std::string& s) {
  Queue(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void TPosixSerialPort::SendByte(uint8_t b) { Queue(&b, 1); }

STB_HOT void TPosixSerialPort::SendBytes(const uint8_t* p, int32_t n) {
  if (n > 0) Queue(p, static_cast<size_t>(n));
}

// A send leaves at once when nothing waits before it; what the device does
// not take waits for its writable event, and later sends queue behind it.
STB_HOT void TPosixSerialPort::Queue(const uint8_t* p, size_t n) {
  if (fd_ < 0 || lost_ || n == 0) return;
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
    const size_t written = WriteNow(p, n);
    if (written == n || lost_) return;
    p += written;
    n -= written;
  }
  out_.insert(out_.end(), p, p + n);
  WatchWritable(true);
}

// Writes what the device takes now; a device gone is reported lost.
STB_HOT size_t TPosixSerialPort::WriteNow(const uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t k = ::write(fd_, p + done, n - done);
    if (k > 0) {
      done += static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Lost();
    break;
  }
  return done;
}

STB_HOT int32_t TPosixSerialPort::ReceiveBytes(uint8_t* p, int32_t n) {
  if (fd_ < 0 || n <= 0) return 0;
  const size_t k = std::min(static_cast<size_t>(n), in_end_ - in_pos_);
  if (k == 0) return 0;  // nothing queued: an empty buffer may have no storage
  std::memcpy(p, in_.data() + in_pos_, k);
  in_pos_ += k;
  if (in_pos_ == in_end_) in_pos_ = in_end_ = 0;
  return static_cast<int32_t>(k);
}

int64_t TPosixSerialPort::QuietMilliseconds() const {
  return fd_ < 0 ? 0 : receive_clock_.QuietMilliseconds();
}

void TPosixSerialPort::ReceiveAll(std::string& s) {
  s.clear();
  if (fd_ < 0) return;
  s.assign(reinterpret_cast<const char*>(in_.data() + in_pos_), in_end_ - in_pos_);
  in_pos_ = in_end_ = 0;
}

STB_HOT void TPosixSerialPort::OnReady(unsigned events) {
  // The receive event's handler may let the port go: then nothing more.
  if ((events & IEventLoop::kReadable) && !ReadInput()) return;
  if ((events & IEventLoop::kWritable) && fd_ >= 0 && !lost_) Flush();
}

STB_HOT bool TPosixSerialPort::ReadInput() {
  const size_t before = in_end_ - in_pos_;
  bool gone = false;
  while (!gone) {
    const size_t room = RoomToRead();
    const ssize_t n = ::read(fd_, in_.data() + in_end_, room);
    if (n > 0) {
      in_end_ += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < room) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The end of the line (a hung-up terminal reads as end of file) or a
    // failing read: the device has gone away.
    gone = true;
  }
  // The loss is noted after the delivery: what came before it is still
  // received.
  const size_t queued = in_end_ - in_pos_;
  const uint64_t opening = opening_;
  if (queued > before) receive_clock_.Received();
  if (queued > before && OnRxChar) {
    // The handler may close the port and open it again, or the window may
    // let the port go.
    const std::weak_ptr<int> life = later_.Life();
    OnRxChar(static_cast<int32_t>(queued));
    if (life.expired()) return false;
    if (opening != opening_ || fd_ < 0) return true;
  }
  if (gone) Lost();
  return true;
}

// Bytes are read straight into the queue's storage, behind what is queued:
// no copy, and no buffer on the stack. Taken bytes make room first; the
// storage grows only when a read's worth does not fit.
STB_HOT size_t TPosixSerialPort::RoomToRead() {
  if (in_pos_ > 0) {
    std::memmove(in_.data(), in_.data() + in_pos_, in_end_ - in_pos_);
    in_end_ -= in_pos_;
    in_pos_ = 0;
  }
  if (in_.size() - in_end_ < kReadChunk) in_.resize(in_end_ + kReadChunk);
  return in_.size() - in_end_;
}

void TPosixSerialPort::Flush() {
  if (fd_ < 0 || lost_) return;
  out_pos_ += WriteNow(out_.data() + out_pos_, out_.size() - out_pos_);
  if (lost_ || out_pos_ < out_.size()) return;
  out_.clear();
  out_pos_ = 0;
  WatchWritable(false);
}

void TPosixSerialPort::WatchWritable(bool on) {
  if (on == watching_writable_ || watch_ == 0) return;
  watching_writable_ = on;
  loop_.SetWatchEvents(watch_, IEventLoop::kReadable | (on ? IEventLoop::kWritable : 0u));
}

void TPosixSerialPort::DrainBeforeClose() {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(kDrainMilliseconds);
  while (out_pos_ < out_.size() && Clock::now() < deadline) {
    const ssize_t n = ::write(fd_, out_.data() + out_pos_, out_.size() - out_pos_);
    if (n > 0) {
      out_pos_ += static_cast<size_t>(n);
      deadline = Clock::now() + std::chrono::milliseconds(kDrainMilliseconds);
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
}

void TPosixSerialPort::Lost() {
  if (lost_) return;
  // No more reads or writes on this opening: its descriptor would report the
  // loss at every turn of the loop. Bytes already received are still
  // delivered; then the port closes and says why.
  lost_ = true;
  loop_.Unwatch(watch_);
  watch_ = 0;
  watching_writable_ = false;
  out_.clear();
  out_pos_ = 0;
  const uint64_t opening = opening_;
  later_.Post([this, opening] {
    if (opening != opening_ || fd_ < 0) return;  // closed, or opened anew, meanwhile
    CloseDevice();
    if (OnError) OnError(kSerialDeviceGone);
  });
}

std::unique_ptr<ISerialPort> CreateSystemSerialPort(IEventLoop& loop) {
  return std::make_unique<TPosixSerialPort>(loop);
}

}  // namespace stb
