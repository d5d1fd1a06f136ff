/*
 * Sets up a raw pseudo-terminal and plays the box's side of an upgrade against whatever process
 * holds the other end, timing every block. Send and Read loop over nonblocking writes and reads
 * and wait with poll between them. Each exchange reports trouble through Fail into the caller's
 * TBlockRun, which keeps only the first error. PlayUpgrade leads the handshake and then hands the
 * block exchange to Blocks, which calls Block once per block. Blocks also samples the CPU time and
 * context switches of the process named by SetPc. Without SetPc, PcCpu reports 0.
 */
#include "bench/line_box.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace stb::bench {

namespace {
constexpr size_t kFrame = 1025;
constexpr const char* kVersionRecord = "01,02,03,STB100,01,00,04,0A,0B,0C";
constexpr double kAnswerSeconds = 10;

// Returns a poll timeout that rounds up, so time still left never becomes 0. For example, 0.4 ms
// left truncates to 0 and is returned as 1. Once the deadline has passed it returns 0, so poll
// only checks for bytes already there.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}
}  // namespace

TBoxLine::TBoxLine() {
  // The master end is the box's. It is made nonblocking below, so Send and Read can take their
  // timeouts from poll instead of blocking in write or read.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128] = {};
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0)
    throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
  device_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  termios tio{};
  if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) throw std::runtime_error("cannot set up " + device_);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave_, TCSANOW, &tio);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

TBoxLine::~TBoxLine() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

// Always returns false, so callers can write "return Fail(...)" or "Send(done) || Fail(...)". A
// later error never replaces the first one.
bool TBoxLine::Fail(TBlockRun& run, const std::string& why) {
  run.ok = false;
  if (run.error.empty()) run.error = why;
  return false;
}

bool TBoxLine::Send(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(master_, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // EAGAIN means the pty buffer is full. The loop then waits for room, and a whole second
    // without room ends the send as failed.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{master_, POLLOUT, 0};
    if (::poll(&p, 1, 1000) == 0) return false;
  }
  return true;
}

bool TBoxLine::Read(uint8_t* p, size_t n, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  size_t got = 0;
  // Partial reads add up until exactly n bytes have arrived. One deadline covers the whole call,
  // not each byte.
  while (got < n) {
    const ssize_t r = ::read(master_, p + got, n - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd pfd{master_, POLLIN, 0};
    if (::poll(&pfd, 1, MillisecondsLeft(deadline)) == 0) return false;
  }
  return true;
}

// Poll bytes and bells still on their way before a word are not part of it.
bool TBoxLine::ReadSkippingPolls(std::string& word, size_t n) {
  word.clear();
  while (word.size() < n) {
    uint8_t b = 0;
    if (!Read(&b, 1, kAnswerSeconds)) return false;
    // Only leading bytes are skipped. Once the word has begun, a 0x1F or 0x07 inside it is kept as
    // data. Each byte gets its own kAnswerSeconds.
    if (word.empty() && (b == 0x1F || b == 0x07)) continue;
    word.push_back(static_cast<char>(b));
  }
  return true;
}

bool TBoxLine::AwaitBell(TBlockRun& run, double seconds) {
  uint8_t b = 0;
  if (!Read(&b, 1, seconds)) return Fail(run, "no first byte from the PC");
  // Stamped as soon as a byte arrives, even one that then fails the 0x07 check.
  run.first_byte = Clock::now();
  if (b != 0x07) return Fail(run, "the PC's first byte is not 0x07");
  return true;
}

bool TBoxLine::Block(TBlockRun& run, double bytes_per_second) {
  const auto start = Clock::now();
  if (!Send("REQUEST_1024DOWN\n")) return Fail(run, "cannot ask for a block");
  const auto asked = Clock::now();
  uint8_t frame[kFrame];
  if (!Read(frame, kFrame, kAnswerSeconds)) return Fail(run, "a block did not come");
  const auto arrived = Clock::now();
  uint8_t sum = 0;
  // The checksum is the 8-bit sum of the first 1024 bytes, wrapping at 256, and it must equal the
  // 1025th byte.
  for (size_t i = 0; i + 1 < kFrame; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  if (sum != frame[kFrame - 1]) return Fail(run, "a block's checksum is wrong");
  // Keeps a running 8-bit sum over every good block of the run. PlayUpgrade compares it with the
  // PC's total checksum.
  total_ = static_cast<uint8_t>(total_ + sum);
  run.turnaround_us.push_back(std::chrono::duration<double, std::micro>(arrived - asked).count());
  const std::string done = "1024DOWN_SUCCESS\n";
  if (bytes_per_second > 0) {
    // A real line: the request, the block and the answer take their time.
    const double bytes = 17.0 + static_cast<double>(kFrame) + static_cast<double>(done.size());
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(bytes / bytes_per_second)));
  }
  return Send(done) || Fail(run, "cannot confirm a block");
}

bool TBoxLine::PlayUpgrade(TBlockRun& run, double bytes_per_second) {
  uint8_t b = 0;
  do {
    // Discards every byte up to the first poll byte.
    if (!Read(&b, 1, kAnswerSeconds)) return Fail(run, "no poll byte");
  } while (b != 0x1F);
  std::string word;
  if (!Send("REQUEST_MODE\n") || !ReadSkippingPolls(word, 5) || word != "PC___")
    return Fail(run, "no mode word (got '" + word + "')");
  if (!Send(std::string("REQUEST_VERSION:") + kVersionRecord + "\n") || !ReadSkippingPolls(word, 3) || word != "ack")
    return Fail(run, "the version record was not accepted");
  std::string start(4, ' '), count(4, ' ');
  if (!Send("REQUEST_DOWNLOAD\n") || !Send("REQUEST_START_BLOCK\n") ||
      !Read(reinterpret_cast<uint8_t*>(start.data()), 4, kAnswerSeconds) || !Send("REQUEST_BLOCK\n") ||
      !Read(reinterpret_cast<uint8_t*>(count.data()), 4, kAnswerSeconds))
    return Fail(run, "no block geometry");
  // The count arrives as four ASCII characters, for example "0192" giving 192 blocks.
  const int blocks = std::atoi(count.c_str());
  if (!Blocks(run, blocks, bytes_per_second)) return false;
  uint8_t total = 0;
  if (!Send("REQUEST_TOTALCRC\n") || !Read(&total, 1, kAnswerSeconds) || total != total_)
    return Fail(run, "wrong or no total checksum");
  std::string tail = "DOWN_SUCCESS\nRAMCRC_SUCCESS\nFLASH_WRITE\n";
  // One flash write line per four blocks, rounded up. For example, 192 blocks give 48 lines and
  // 193 give 49.
  for (int i = 0; i < (blocks + 3) / 4; ++i) tail += "4096FLASH_WRITE\n";
  tail += "FLASHCRC_SUCCESS\nUPGRADE_SUCCESS\n";
  if (!Send(tail)) return Fail(run, "cannot end the upgrade");
  run.ok = true;
  return true;
}

void TBoxLine::SetPc(pid_t pid) {
  pc_pid_ = pid;
  // If no CPU clock can be had for the pid, PcCpu reports 0 from then on.
  has_pc_clock_ = ::clock_getcpuclockid(pid, &pc_clock_) == 0;
}

// Voluntary and involuntary switches together: each wake-up of the PC's
// process costs it a switch in, and a preemption another.
long TBoxLine::PcSwitches() const {
  // A status file that cannot be opened gives no lines, and the count is 0.
  std::ifstream status("/proc/" + std::to_string(pc_pid_) + "/status");
  long total = 0;
  for (std::string line; std::getline(status, line);)
    if (line.find("ctxt_switches:") != std::string::npos) total += std::atol(line.substr(line.find(':') + 1).c_str());
  return total;
}

double TBoxLine::PcCpu() const {
  timespec t{};
  if (!has_pc_clock_ || ::clock_gettime(pc_clock_, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool TBoxLine::Blocks(TBlockRun& run, int blocks, double bytes_per_second) {
  // Reset here, so the total checksum covers only this run's blocks.
  total_ = 0;
  const double cpu_before = PcCpu();
  const long switches_before = PcSwitches();
  run.blocks_begin = Clock::now();
  // Read while the PC waits for the next request: each difference is one
  // block's work and nothing else.
  double before = cpu_before;
  for (int i = 0; i < blocks; ++i) {
    if (!Block(run, bytes_per_second)) return false;
    const double now = PcCpu();
    // The difference includes any pacing sleep in Block, because it is read only after Block
    // returns.
    run.pc_cpu_block_us.push_back((now - before) * 1e6);
    before = now;
  }
  run.blocks_end = Clock::now();
  run.pc_cpu_seconds = PcCpu() - cpu_before;
  run.pc_switches = PcSwitches() - switches_before;
  return true;
}

bool TBoxLine::PlayBlocks(TBlockRun& run, int blocks, double bytes_per_second) {
  if (!Blocks(run, blocks, bytes_per_second)) return false;
  // Ends without the total checksum or the flash lines that PlayUpgrade sends.
  if (!Send("UPGRADE_SUCCESS\n")) return Fail(run, "cannot end");
  run.ok = true;
  return true;
}

}  // namespace stb::bench
