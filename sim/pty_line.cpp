/*
 * Serves as the simulated target's side of a pseudo-terminal: the constructor opens the master,
 * keeps its own slave descriptor open, makes that slave raw at 115200 and makes the master
 * non-blocking. Every read goes through Fill, which polls the master in steps of at most kStepMs,
 * checks the stop flag between steps and appends whatever arrives to pending_. ReadByte,
 * ReadExact, ReadLine and Drain then take bytes from pending_, so bytes one call did not use are
 * left for the next call. Each public wait fixes one absolute deadline when it starts and passes
 * it down.
 */
#include "sim/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace stb::sim {

namespace {

// Longest single wait in poll(): a stop request is seen within this time.
constexpr int kStepMs = 20;

// Seconds on the steady clock; only differences are used, so deadlines compare against this same
// clock.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Poll time-out for the next step: 0 once the deadline has passed, else min(20, left + 1). With
// 0.5 ms left this gives 1, where truncating 0.5 would give 0 and callers would report Timeout
// before the deadline.
int StepUntil(double deadline) {
  const double left_ms = (deadline - Now()) * 1000.0;
  if (left_ms <= 0) return 0;
  return static_cast<int>(std::min<double>(kStepMs, left_ms + 1));
}

// Reads errno when called, so callers build it before anything else can change errno.
std::runtime_error SystemError(const char* what) {
  return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

TPtyLine::TPtyLine() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) throw SystemError("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    // Built before Close, whose close() calls may overwrite errno.
    const auto error = SystemError("grantpt/unlockpt");
    Close();
    throw error;
  }
  char name[128] = {};
  if (ptsname_r(master_, name, sizeof name) != 0) {
    const auto error = SystemError("ptsname");
    Close();
    throw error;
  }
  slave_path_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    const auto error = SystemError("open slave");
    Close();
    throw error;
  }
  // Raw line: no echo, no line editing, no translation of line ends.
  termios tio{};
  // If the attributes cannot be read, the slave keeps its defaults and construction still
  // succeeds.
  if (tcgetattr(slave_, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(slave_, TCSANOW, &tio);
  }
  // Non-blocking, so a read or write that cannot proceed returns EAGAIN and the loops get back to
  // their stop and deadline checks.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

TPtyLine::~TPtyLine() { Close(); }

void TPtyLine::Close() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
  // Bytes read before the close are not returned by later reads.
  pending_.clear();
}

bool TPtyLine::Pause(double seconds) const {
  const double deadline = Now() + seconds;
  for (;;) {
    if (Stopping()) return false;
    const double left = deadline - Now();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, kStepMs / 1000.0)));
  }
}

bool TPtyLine::WaitUntilRead(double seconds) const {
  const double deadline = Now() + seconds;
  for (;;) {
    int unread = 0;
    // FIONREAD on the slave counts bytes written from the master that the slave side has not read
    // yet. A closed slave or a failing ioctl counts as fully read.
    if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &unread) != 0 || unread == 0) return true;
    if (Now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
}

TPtyLine::TStatus TPtyLine::Fill(double deadline) {
  for (;;) {
    if (Stopping()) return TStatus::Stopped;
    if (master_ < 0) return TStatus::Closed;
    const int step = StepUntil(deadline);
    if (step <= 0) return TStatus::Timeout;
    pollfd p{master_, POLLIN, 0};
    const int r = poll(&p, 1, step);
    if (r < 0) {
      if (errno == EINTR) continue;
      return TStatus::Closed;
    }
    // An empty step; the next pass recomputes the step and reports Timeout once the deadline is
    // reached.
    if (r == 0) continue;
    if (p.revents & POLLIN) {
      uint8_t buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        pending_.insert(pending_.end(), buffer, buffer + n);
        return TStatus::Ok;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return TStatus::Closed;
    }
    // POLLHUP without data: with our own slave descriptor open this does not
    // happen; without it there is nothing more to read.
    if (p.revents & (POLLERR | POLLNVAL)) return TStatus::Closed;
    // A hang-up makes poll return at once, so this sleep keeps the loop from spinning until the
    // deadline.
    if (p.revents & POLLHUP) std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
}

TPtyLine::TStatus TPtyLine::ReadByte(uint8_t& byte, double seconds) {
  const double deadline = Now() + seconds;
  // Bytes left over from earlier calls are returned without waiting.
  while (pending_.empty()) {
    const TStatus s = Fill(deadline);
    if (s != TStatus::Ok) return s;
  }
  byte = pending_.front();
  pending_.pop_front();
  return TStatus::Ok;
}

// On Timeout, Stopped or Closed, out keeps the bytes received so far, and they are gone from
// pending_.
TPtyLine::TStatus TPtyLine::ReadExact(std::vector<uint8_t>& out, size_t n, double seconds) {
  const double deadline = Now() + seconds;
  out.clear();
  for (;;) {
    const size_t take = std::min(n - out.size(), pending_.size());
    out.insert(out.end(), pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
    if (out.size() == n) return TStatus::Ok;
    const TStatus s = Fill(deadline);
    if (s != TStatus::Ok) return s;
  }
}

// Carriage returns are dropped anywhere in the line. With cap 3, "abcde\n" gives "abc" with
// too_long set, and the rest up to the line feed is consumed.
TPtyLine::TStatus TPtyLine::ReadLine(std::string& line, double seconds, size_t cap, bool& too_long) {
  const double deadline = Now() + seconds;
  line.clear();
  too_long = false;
  for (;;) {
    while (!pending_.empty()) {
      const char c = static_cast<char>(pending_.front());
      pending_.pop_front();
      if (c == '\n') return TStatus::Ok;
      if (c == '\r') continue;
      if (line.size() < cap)
        line.push_back(c);
      else
        too_long = true;
    }
    const TStatus s = Fill(deadline);
    if (s != TStatus::Ok) return s;
  }
}

// Runs until Fill fails, normally Timeout at the deadline, or earlier when Stopped or Closed.
void TPtyLine::Drain(double seconds) {
  const double deadline = Now() + seconds;
  for (;;) {
    pending_.clear();
    const TStatus s = Fill(deadline);
    if (s != TStatus::Ok) break;
  }
  pending_.clear();
}

TPtyLine::TStatus TPtyLine::Write(const uint8_t* data, size_t n, double seconds) {
  const double deadline = Now() + seconds;
  size_t done = 0;
  while (done < n) {
    if (Stopping()) return TStatus::Stopped;
    if (master_ < 0) return TStatus::Closed;
    const ssize_t w = write(master_, data + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return TStatus::Closed;
    // The PC is not reading and the line's buffer is full: wait for room.
    const int step = StepUntil(deadline);
    if (step <= 0) return TStatus::Timeout;
    pollfd p{master_, POLLOUT, 0};
    // The result is not checked; the next write attempt and the deadline check decide what
    // happens.
    poll(&p, 1, step);
  }
  return TStatus::Ok;
}

}  // namespace stb::sim
