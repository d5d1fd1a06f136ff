#include "serial/win/win_serial_port.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/errors.h"
#include "platform/open_failure.h"
#include "platform/win/win_error.h"
#include "serial/port_list.h"

namespace stb {

namespace {
constexpr DWORD kBaudRate = 115200;
constexpr DWORD kReceiveBuffer = 4096;
constexpr DWORD kSendBuffer = 2048;
// A read with nothing to read ends after this long and is started again.
constexpr DWORD kReadWaitMilliseconds = 1000;
// Reads of what is queued behind a first byte, at most, before the loop
// gets its turn again.
constexpr int kQueuedReadRounds = 4;
// How long a close waits for queued bytes while the device takes none.
constexpr DWORD kDrainMilliseconds = 1000;
// Line errors that the receive path reports; the others concern sending.
constexpr DWORD kLineErrors = CE_FRAME | CE_OVERRUN | CE_RXPARITY | CE_RXOVER | CE_BREAK;
// The tick count stamps received bytes: it is read from memory the system
// keeps, at no cost, and advances with the system timer, every 15.6 ms at
// the most.
constexpr int64_t kTickStepMilliseconds = 16;

// 115200 8N1, binary, no flow control of any kind, DTR and RTS off.
bool SetRawLine(HANDLE h) {
  ::SetupComm(h, kReceiveBuffer, kSendBuffer);  // a recommendation the driver may ignore
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(h, &dcb)) return false;
  dcb.BaudRate = kBaudRate;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  if (!::SetCommState(h, &dcb)) return false;
  // Reads return at the first byte with what is queued (see the header);
  // writes have no time-out: the close bounds its own wait.
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  t.ReadTotalTimeoutConstant = kReadWaitMilliseconds;
  return ::SetCommTimeouts(h, &t) != 0;
}

// The system's words, then what to do: a port that another program holds
// is refused as "Access is denied"; a missing one names the ports there are.
[[noreturn]] void FailOpen(const std::string& name, DWORD error) {
  TOpenFailure f;
  f.reason = SystemErrorText(error);
  f.device = true;
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) f.kind = TOpenFailure::Kind::Busy;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    f.kind = TOpenFailure::Kind::Missing;
    f.ports = SystemPortNames();
  }
  throw ESerialError("Cannot open " + name + ": " + DescribeOpenFailure(f), static_cast<int>(error));
}

// An overlapped operation's event: manual reset, as the loop watches it.
HANDLE MakeEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
}  // namespace

std::string WinDevicePath(const std::string& name) {
  if (name.rfind("\\\\", 0) == 0 || name.rfind("//", 0) == 0) return name;
  return "\\\\.\\" + name;
}

struct TWinSerialPort::TIo {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED read_ov{};   // the first-byte read
  OVERLAPPED drain_ov{};  // reads of what is queued after it
  OVERLAPPED write_ov{};
  bool reading = false;  // the first-byte read is outstanding
  bool writing = false;  // a WriteFile is outstanding
  uint8_t first_byte = 0;
  uint8_t read_buf[kReceiveBuffer];
  std::vector<uint8_t> write_buf;
  IEventLoop::WatchId read_watch = 0;
  IEventLoop::WatchId write_watch = 0;

  TIo() {
    read_ov.hEvent = MakeEvent();
    drain_ov.hEvent = MakeEvent();
    write_ov.hEvent = MakeEvent();
  }
  ~TIo() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    for (OVERLAPPED* ov : {&read_ov, &drain_ov, &write_ov}) ::CloseHandle(ov->hEvent);
  }
};

TWinSerialPort::TWinSerialPort(IEventLoop& loop) : loop_(loop) {}

TWinSerialPort::~TWinSerialPort() {
  OnRxChar = nullptr;
  OnError = nullptr;
  ClosePort();
}

void TWinSerialPort::OpenPort() {
  if (IsOpen()) return;
  auto io = std::make_unique<TIo>();
  if (io->read_ov.hEvent == nullptr || io->drain_ov.hEvent == nullptr || io->write_ov.hEvent == nullptr)
    FailOpen(DeviceName(), ::GetLastError());
  // No sharing: a port that another program holds does not open.
  const std::string path = WinDevicePath(SystemDeviceForPort(DeviceName()));
  io->handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
  if (io->handle == INVALID_HANDLE_VALUE || !SetRawLine(io->handle)) FailOpen(DeviceName(), ::GetLastError());

  io_ = std::move(io);
  ++opening_;
  lost_ = false;
  in_.clear();
  in_pos_ = 0;
  out_.clear();
  last_receive_ms_ = static_cast<int64_t>(::GetTickCount64());
  io_->read_watch = loop_.Watch(reinterpret_cast<TOsHandle>(io_->read_ov.hEvent), IEventLoop::kReadable,
                                [this](unsigned) { OnReadDone(); });
  io_->write_watch =
      loop_.Watch(reinterpret_cast<TOsHandle>(io_->write_ov.hEvent), 0, [this](unsigned) { OnWriteDone(); });
  StartRead();
}

void TWinSerialPort::ClosePort() {
  if (!io_) return;
  // What was queued leaves before the port closes: the last reply of a
  // transfer is often sent just before.
  CloseDevice(!lost_);
}

void TWinSerialPort::SendString(const std::string& s) {
  Queue(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void TWinSerialPort::SendByte(uint8_t b) { Queue(&b, 1); }

void TWinSerialPort::SendBytes(const uint8_t* p, int32_t n) {
  if (n > 0) Queue(p, static_cast<size_t>(n));
}

void TWinSerialPort::Queue(const uint8_t* p, size_t n) {
  if (!io_ || lost_ || n == 0) return;
  out_.insert(out_.end(), p, p + n);
  // A write in progress takes the rest when it completes.
  if (flush_posted_ || io_->writing) return;
  flush_posted_ = true;
  later_.Post([this] {
    flush_posted_ = false;
    StartWrite();
  });
}

int32_t TWinSerialPort::ReceiveBytes(uint8_t* p, int32_t n) {
  if (!io_ || n <= 0) return 0;
  const size_t k = std::min(static_cast<size_t>(n), in_.size() - in_pos_);
  std::memcpy(p, in_.data() + in_pos_, k);
  in_pos_ += k;
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  return static_cast<int32_t>(k);
}

void TWinSerialPort::ReceiveAll(std::string& s) {
  s.clear();
  if (!io_) return;
  s.assign(reinterpret_cast<const char*>(in_.data() + in_pos_), in_.size() - in_pos_);
  in_.clear();
  in_pos_ = 0;
}

void TWinSerialPort::StartRead() {
  if (!io_ || lost_ || io_->reading) return;
  // A read that completes at once signals its event as well: the loop's
  // watch handles both ways alike.
  if (::ReadFile(io_->handle, &io_->first_byte, 1, nullptr, &io_->read_ov) || ::GetLastError() == ERROR_IO_PENDING) {
    io_->reading = true;
    return;
  }
  Lost();
}

int64_t TWinSerialPort::QuietMilliseconds() const {
  if (!io_) return 0;
  return QuietLowerBound(last_receive_ms_, static_cast<int64_t>(::GetTickCount64()), kTickStepMilliseconds);
}

void TWinSerialPort::OnReadDone() {
  if (!io_ || !io_->reading) return;
  DWORD n = 0;
  if (!::GetOverlappedResult(io_->handle, &io_->read_ov, &n, FALSE)) {
    if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
    io_->reading = false;
    Lost();
    return;
  }
  io_->reading = false;
  const size_t before = in_.size() - in_pos_;
  if (n == 1) in_.push_back(io_->first_byte);
  if (!ReadQueued()) return;
  if (in_.size() - in_pos_ > before) last_receive_ms_ = static_cast<int64_t>(::GetTickCount64());
  if (in_.size() - in_pos_ > before && !delivery_posted_) {
    delivery_posted_ = true;
    later_.Post([this] {
      delivery_posted_ = false;
      const size_t queued = in_.size() - in_pos_;
      if (io_ && queued > 0 && OnRxChar) OnRxChar(static_cast<int32_t>(queued));
    });
  }
  StartRead();
}

// Takes what the driver has queued behind the first byte, reporting line
// errors on the way; false when the device has gone.
bool TWinSerialPort::ReadQueued() {
  for (int round = 0; round < kQueuedReadRounds; ++round) {
    DWORD errors = 0;
    COMSTAT status{};
    // A failing look is not taken for a lost device: the reads report that.
    if (!::ClearCommError(io_->handle, &errors, &status)) return true;
    if (errors & kLineErrors) {
      later_.Post([this] {
        if (io_ && OnError) OnError(kSerialLineError);
      });
    }
    if (status.cbInQue == 0) return true;
    // The bytes are there: the read completes at once.
    const DWORD want = std::min<DWORD>(status.cbInQue, sizeof io_->read_buf);
    DWORD n = 0;
    if (!::ReadFile(io_->handle, io_->read_buf, want, nullptr, &io_->drain_ov) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      Lost();
      return false;
    }
    if (!::GetOverlappedResult(io_->handle, &io_->drain_ov, &n, TRUE)) {
      Lost();
      return false;
    }
    in_.insert(in_.end(), io_->read_buf, io_->read_buf + n);
    if (n < want) return true;
  }
  return true;
}

void TWinSerialPort::StartWrite() {
  if (!io_ || lost_ || io_->writing || out_.empty()) return;
  io_->write_buf.swap(out_);
  out_.clear();
  if (::WriteFile(io_->handle, io_->write_buf.data(), static_cast<DWORD>(io_->write_buf.size()), nullptr,
                  &io_->write_ov) ||
      ::GetLastError() == ERROR_IO_PENDING) {
    io_->writing = true;
    loop_.SetWatchEvents(io_->write_watch, IEventLoop::kReadable);
    return;
  }
  Lost();
}

void TWinSerialPort::OnWriteDone() {
  if (!io_ || !io_->writing) return;
  DWORD n = 0;
  if (!::GetOverlappedResult(io_->handle, &io_->write_ov, &n, FALSE)) {
    if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
    io_->writing = false;
    loop_.SetWatchEvents(io_->write_watch, 0);
    Lost();
    return;
  }
  io_->writing = false;
  loop_.SetWatchEvents(io_->write_watch, 0);
  // What the device did not take goes first, before what was queued since.
  if (n < io_->write_buf.size()) out_.insert(out_.begin(), io_->write_buf.begin() + n, io_->write_buf.end());
  io_->write_buf.clear();
  StartWrite();
}

void TWinSerialPort::Lost() {
  if (lost_) return;
  // No more reads or writes on this opening. Bytes already received are
  // still delivered; then the port closes and says why.
  lost_ = true;
  loop_.Unwatch(io_->read_watch);
  loop_.Unwatch(io_->write_watch);
  io_->read_watch = io_->write_watch = 0;
  out_.clear();
  const uint64_t opening = opening_;
  later_.Post([this, opening] {
    if (opening != opening_ || !io_) return;  // closed, or opened anew, meanwhile
    CloseDevice(false);
    if (OnError) OnError(kSerialDeviceGone);
  });
}

void TWinSerialPort::CloseDevice(bool drain) {
  using Clock = std::chrono::steady_clock;
  TIo& io = *io_;
  if (drain) {
    StartWrite();
    while (io.writing) {
      if (::WaitForSingleObject(io.write_ov.hEvent, kDrainMilliseconds) != WAIT_OBJECT_0) break;
      OnWriteDone();
    }
  }
  loop_.Unwatch(io.read_watch);
  loop_.Unwatch(io.write_watch);
  // The outstanding operations end before their buffers go: cancelled, they
  // complete at once. One that still has not after the wait keeps its
  // buffers for good rather than have the system write into freed memory.
  ::CancelIoEx(io.handle, nullptr);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDrainMilliseconds);
  DWORD n = 0;
  bool ended = true;
  for (OVERLAPPED* ov : {&io.read_ov, &io.write_ov}) {
    const bool pending = ov == &io.read_ov ? io.reading : io.writing;
    if (!pending) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    ended = ended && ::WaitForSingleObject(ov->hEvent, static_cast<DWORD>(std::max<long long>(left, 0))) == WAIT_OBJECT_0 &&
            (::GetOverlappedResult(io.handle, ov, &n, FALSE) || ::GetLastError() != ERROR_IO_INCOMPLETE);
  }
  ::CloseHandle(io.handle);
  io.handle = INVALID_HANDLE_VALUE;
  if (!ended) static_cast<void>(io_.release());
  io_.reset();
  lost_ = false;
  in_.clear();
  in_pos_ = 0;
  out_.clear();
}

std::unique_ptr<ISerialPort> CreateSystemSerialPort(IEventLoop& loop) {
  return std::make_unique<TWinSerialPort>(loop);
}

}  // namespace stb
