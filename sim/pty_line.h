// The simulated target's end of the line: the master side of a
// pseudo-terminal, read and written with bounded waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace stb::sim {

class TPtyLine {
 public:
  enum class TStatus { Ok, Timeout, Stopped, Closed };

  // Opens the pseudo-terminal, raw, and keeps a slave descriptor of its own so
  // that the line stays up while the PC has the device closed. Raises
  // std::runtime_error when no pseudo-terminal can be had.
  TPtyLine();
  ~TPtyLine();
  TPtyLine(const TPtyLine&) = delete;
  TPtyLine& operator=(const TPtyLine&) = delete;

  const std::string& SlavePath() const { return slave_path_; }
  bool IsOpen() const { return master_ >= 0; }
  // Closes both descriptors: the PC side sees the line go away.
  void Close();

  // Every wait below also ends when *stop becomes true.
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

  // One byte, waiting at most the given seconds.
  TStatus ReadByte(uint8_t& byte, double seconds);
  // Exactly n bytes, all within the given seconds; out holds what arrived.
  TStatus ReadExact(std::vector<uint8_t>& out, size_t n, double seconds);
  // A line up to its line feed (neither it nor carriage returns kept), within
  // the given seconds. A line longer than cap bytes comes back cut to cap
  // with too_long set.
  TStatus ReadLine(std::string& line, double seconds, size_t cap, bool& too_long);
  // Discards whatever arrives during the given seconds.
  void Drain(double seconds);

  // All n bytes, within the given seconds.
  TStatus Write(const uint8_t* data, size_t n, double seconds);
  TStatus Write(const std::string& s, double seconds) {
    return Write(reinterpret_cast<const uint8_t*>(s.data()), s.size(), seconds);
  }

  // Sleeps, in short steps; false when stopped.
  bool Pause(double seconds) const;
  // Waits until the PC side has read all that was written to it, at most
  // the given seconds; false when bytes are still unread. Closing the line
  // would drop them.
  bool WaitUntilRead(double seconds) const;

 private:
  // Waits until more bytes are pending or the deadline passes.
  TStatus Fill(double deadline);
  bool Stopping() const { return stop_ != nullptr && stop_->load(); }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::deque<uint8_t> pending_;
  const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace stb::sim
