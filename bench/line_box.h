// The box's end of a pseudo-terminal for the line benchmark: plays the boot
// loader's side of an upgrade against whatever opens the other end, with a
// monotonic timestamp on every block.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stb::bench {

using Clock = std::chrono::steady_clock;

struct TBlockRun {
  bool ok = false;
  std::string error;
  Clock::time_point first_byte;            // the first byte from the PC (its 0x07)
  Clock::time_point blocks_begin, blocks_end;
  std::vector<double> turnaround_us;       // per block: end of the request's write to the 1025th byte
  double pc_cpu_seconds = 0;               // the PC's CPU time over the blocks
  std::vector<double> pc_cpu_block_us;     // the PC's CPU time for each block
  long pc_switches = 0;                    // the PC's context switches over the blocks
};

class TBoxLine {
 public:
  // A raw pseudo-terminal; the box keeps a descriptor of the PC's end too, so
  // that the line stays up while the PC has it closed.
  TBoxLine();
  ~TBoxLine();
  TBoxLine(const TBoxLine&) = delete;
  TBoxLine& operator=(const TBoxLine&) = delete;
  const std::string& Device() const { return device_; }
  // The PC's process, whose CPU time and context switches are read at the
  // first and the last block.
  void SetPc(pid_t pid);

  // Waits for the PC's first byte, which must be 0x07.
  bool AwaitBell(TBlockRun& run, double seconds);
  // A whole upgrade as the boot loader leads it: poll byte, mode word,
  // version record, the block geometry, every block, the total checksum and
  // the flash write. bytes_per_second > 0 paces the box like a real line.
  bool PlayUpgrade(TBlockRun& run, double bytes_per_second);
  // The block exchange alone, for a responder that knows nothing else.
  bool PlayBlocks(TBlockRun& run, int blocks, double bytes_per_second);

 private:
  bool Send(const std::string& line);
  bool Read(uint8_t* p, size_t n, double seconds);
  bool ReadSkippingPolls(std::string& word, size_t n);
  bool Fail(TBlockRun& run, const std::string& why);
  bool Block(TBlockRun& run, double bytes_per_second);
  bool Blocks(TBlockRun& run, int blocks, double bytes_per_second);
  double PcCpu() const;
  long PcSwitches() const;

  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  uint8_t total_ = 0;  // the sum of the blocks received, for the total checksum
  pid_t pc_pid_ = -1;
  clockid_t pc_clock_{};
  bool has_pc_clock_ = false;
};

}  // namespace stb::bench
