// The tool on the line, against the floor of what any program on this
// machine can do. A simulated box on a pseudo-terminal plays whole upgrades
// with `stbupgrade run` and times every block; in the same run it plays the
// block exchange with a bare responder (poll, read, one write of a block it
// has ready) started the same way. Each figure is printed with its ratio to
// the responder's. At the line's pace the same responder also runs on the
// program's own event loop and serial port, which splits the program's cost
// into its runtime's and the rest. Nothing here fails on a figure.
//
// CPU at the line's pace is given twice: the mean over all blocks, and the
// median of the blocks one by one. On a shared or virtual machine a block
// now and then takes a millisecond more on either side, when the machine
// is busy elsewhere; one such block moves a mean of 50 by 20 us, while the
// median shows each side's usual block. The mean also carries any wake-up
// of the program's own between blocks; the median leaves them out.
// The machine's state drifts from one run to the next by more than the
// difference between the two sides, so the median is also given round by
// round, each tool round against the floor's round next to it: their range
// shows how far one run's figure can be trusted.
//
//   bench_line [--tool PATH] [--blocks N] [--rounds N] [--paced-blocks N] [--starts N]
//   bench_line --respond DEVICE            (the bare responder itself)
//   bench_line --respond-on-loop DEVICE    (the responder on the loop and port)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/line_box.h"
#include "platform/event_loop.h"
#include "serial/serial_port.h"
#include "sim/sim_target.h"

namespace {

namespace fs = std::filesystem;
using stb::bench::Clock;
using stb::bench::TBlockRun;
using stb::bench::TBoxLine;

constexpr double kLineBytesPerSecond = 115200.0 / 10.0;

// ---- The bare responder: a block ready, and one write per request.

// A block and its checksum, as both responders keep them ready.
std::array<uint8_t, 1025> ReadyBlock() {
  std::array<uint8_t, 1025> block{};
  uint8_t sum = 0;
  for (int i = 0; i < 1024; ++i) sum = static_cast<uint8_t>(sum + (block[i] = static_cast<uint8_t>(i * 7)));
  block[1024] = sum;
  return block;
}

int Respond(const char* device) {
  const int fd = ::open(device, O_RDWR | O_NOCTTY);
  if (fd < 0) return 1;
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  const std::array<uint8_t, 1025> block = ReadyBlock();
  const uint8_t bell = 0x07;
  if (::write(fd, &bell, 1) != 1) return 1;
  const std::string ask = "REQUEST_1024DOWN", end = "UPGRADE_SUCCESS";
  std::string line;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) return 1;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return 1;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line.push_back(buf[i]);
        continue;
      }
      if (line == ask && ::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) return 1;
      if (line == end) return 0;
      line.clear();
    }
  }
}

// The same responder on the program's own event loop and serial port: how
// much of the program's cost per block is its runtime's.
int RespondOnLoop(const char* device) {
  auto loop = stb::CreateSystemEventLoop();
  auto port = stb::CreateSystemSerialPort(*loop);
  port->SetDeviceName(device);
  port->OpenPort();
  const std::array<uint8_t, 1025> block = ReadyBlock();
  port->SendByte(0x07);
  std::string line;
  // The bytes are taken into the stack, as the window takes them: a string
  // made for each event would add an allocation the program does not make.
  port->OnRxChar = [&](int32_t) {
    uint8_t got[512];
    for (int32_t n; (n = port->ReceiveBytes(got, static_cast<int32_t>(sizeof got))) > 0;) {
      for (int32_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(got[i]);
        if (c != '\n') { line.push_back(c); continue; }
        if (line == "REQUEST_1024DOWN") port->SendBytes(block.data(), static_cast<int32_t>(block.size()));
        if (line == "UPGRADE_SUCCESS") loop->Quit(0);
        line.clear();
      }
    }
  };
  return loop->Run();
}

// ---- Children, timed from just before their exec.

class TChild {
 public:
  // The child notes the time of its exec in memory shared with this process.
  explicit TChild(const std::vector<std::string>& args) {
    stamp_ = static_cast<Clock::time_point*>(
        ::mmap(nullptr, sizeof(Clock::time_point), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    std::vector<std::string> words(args);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    *stamp_ = Clock::now();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ~TChild() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      Reap();
    }
    ::munmap(stamp_, sizeof(Clock::time_point));
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  pid_t Pid() const { return pid_; }
  // Read once the child has shown that it runs.
  Clock::time_point ExecTime() const { return *stamp_; }
  // Waits for the end; the peak resident memory in KiB.
  long Reap() {
    if (!reaped_) ::wait4(pid_, &status_, 0, &usage_);
    reaped_ = true;
    return usage_.ru_maxrss;
  }
  void Stop() { ::kill(pid_, SIGTERM); }

 private:
  pid_t pid_ = -1;
  Clock::time_point* stamp_ = nullptr;
  bool reaped_ = false;
  int status_ = 0;
  rusage usage_{};
};

// ---- One side's figures.

struct TFigures {
  std::vector<double> turnaround_us;
  double cpu_unpaced_us = 0;
  double cpu_paced_us = 0;
  std::vector<double> cpu_paced_block_us;  // each paced block's CPU time
  std::vector<double> cpu_paced_on_loop_block_us;
  std::vector<double> cpu_paced_round_ratio;  // tool: each round's median over the floor's next to it
  double switches_paced = 0;  // context switches per block, paced
  std::vector<double> start_ms;
  double rss_small_mib = 0;
  double rss_big_mib = 0;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct TSetup {
  std::string self;
  std::string tool;
  std::string folder;
  int blocks = 8192;
  int rounds = 3;
  int paced_blocks = 96;
  int starts = 20;
};

std::string WriteImage(const TSetup& s, int blocks) {
  std::vector<uint8_t> payload(static_cast<size_t>(blocks) * 1024);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 131 + (i >> 10));
  const auto image = stb::sim::MakeImage("STB100", {1, 2, 3}, {0x0A, 0x0B, 0x0C}, {1, 0, 5}, 0, 'C', payload);
  const std::string path = s.folder + "/image" + std::to_string(blocks) + ".bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  return path;
}

std::vector<std::string> ToolArgs(const TSetup& s, const TBoxLine& line, const std::string& image) {
  return {s.tool, "run", "--port", line.Device(), "--file", image, "--settings", s.folder + "/settings.ini",
          "--once", "--timeout", "600"};
}

// One run of the tool: a whole upgrade of the image, or only its start.
// Returns false with the box's complaint when it does not go through.
bool RunTool(const TSetup& s, const std::string& image, double pace, bool start_only, TBlockRun& run, long& rss_kib,
             double& start_ms) {
  TBoxLine line;
  TChild tool(ToolArgs(s, line, image));
  line.SetPc(tool.Pid());
  if (!line.AwaitBell(run, 10)) return false;
  start_ms = Ms(run.first_byte - tool.ExecTime());
  if (start_only) {
    tool.Stop();
  } else if (!line.PlayUpgrade(run, pace)) {
    return false;
  }
  rss_kib = tool.Reap();
  return true;
}

bool RunResponder(const TSetup& s, int blocks, double pace, TBlockRun& run, long& rss_kib, double& start_ms,
                  const char* how = "--respond") {
  TBoxLine line;
  TChild responder({s.self, how, line.Device()});
  line.SetPc(responder.Pid());
  if (!line.AwaitBell(run, 10)) return false;
  start_ms = Ms(run.first_byte - responder.ExecTime());
  if (!line.PlayBlocks(run, blocks, pace)) return false;
  rss_kib = responder.Reap();
  return true;
}

void Pool(std::vector<double>& into, const std::vector<double>& more) { into.insert(into.end(), more.begin(), more.end()); }

bool Failed(const char* what, const TBlockRun& r) {
  std::fprintf(stderr, "bench_line: %s: %s\n", what, r.error.c_str());
  return false;
}

// Unpaced, in rounds that take turns so that both sides meet the same
// machine, the first side changing from round to round: the turnaround, the
// CPU per block and the large image's memory; then the small image's memory.
bool MeasureUnpaced(const TSetup& s, const std::string& small, TFigures& tool, TFigures& floor) {
  const std::string big = WriteImage(s, s.blocks);
  double tool_cpu = 0, floor_cpu = 0, start = 0;
  long rss = 0;
  TBlockRun r;
  auto bare = [&] {
    r = {};
    if (!RunResponder(s, s.blocks, 0, r, rss, start)) return Failed("responder", r);
    Pool(floor.turnaround_us, r.turnaround_us);
    floor_cpu += r.pc_cpu_seconds;
    floor.rss_small_mib = floor.rss_big_mib = std::max(floor.rss_big_mib, static_cast<double>(rss) / 1024.0);
    floor.start_ms.push_back(start);
    return true;
  };
  auto program = [&] {
    r = {};
    if (!RunTool(s, big, 0, false, r, rss, start)) return Failed("tool, unpaced", r);
    Pool(tool.turnaround_us, r.turnaround_us);
    tool_cpu += r.pc_cpu_seconds;
    tool.rss_big_mib = std::max(tool.rss_big_mib, static_cast<double>(rss) / 1024.0);
    tool.start_ms.push_back(start);
    return true;
  };
  for (int round = 0; round < s.rounds; ++round)
    if (!(round % 2 == 0 ? bare() && program() : program() && bare())) return false;
  floor.cpu_unpaced_us = floor_cpu * 1e6 / (s.blocks * s.rounds);
  tool.cpu_unpaced_us = tool_cpu * 1e6 / (s.blocks * s.rounds);
  r = {};
  if (!RunTool(s, small, 0, false, r, rss, start)) return Failed("tool, 64 KiB image", r);
  tool.rss_small_mib = static_cast<double>(rss) / 1024.0;
  tool.start_ms.push_back(start);
  return true;
}

// At the pace of a real line, taking turns as well. The order turns round
// from one round to the next (on the loop, floor, tool; then tool, floor, on
// the loop), so that a machine that drifts during the run favours neither
// side.
bool MeasurePaced(const TSetup& s, TFigures& tool, TFigures& floor) {
  const int paced_round = std::max(1, s.paced_blocks / s.rounds);
  const std::string paced = WriteImage(s, paced_round);
  double tool_cpu = 0, floor_cpu = 0, start = 0, tool_round = 0, floor_round = 0;
  long tool_switches = 0, floor_switches = 0, rss = 0;
  TBlockRun r;
  auto on_loop = [&] {
    r = {};
    if (!RunResponder(s, paced_round, kLineBytesPerSecond, r, rss, start, "--respond-on-loop"))
      return Failed("responder on the loop, paced", r);
    Pool(floor.cpu_paced_on_loop_block_us, r.pc_cpu_block_us);
    return true;
  };
  auto bare = [&] {
    r = {};
    if (!RunResponder(s, paced_round, kLineBytesPerSecond, r, rss, start)) return Failed("responder, paced", r);
    floor_cpu += r.pc_cpu_seconds;
    floor_switches += r.pc_switches;
    Pool(floor.cpu_paced_block_us, r.pc_cpu_block_us);
    floor_round = Percentile(r.pc_cpu_block_us, 0.5);
    return true;
  };
  auto program = [&] {
    r = {};
    if (!RunTool(s, paced, kLineBytesPerSecond, false, r, rss, start)) return Failed("tool, paced", r);
    tool_cpu += r.pc_cpu_seconds;
    tool_switches += r.pc_switches;
    Pool(tool.cpu_paced_block_us, r.pc_cpu_block_us);
    tool_round = Percentile(r.pc_cpu_block_us, 0.5);
    return true;
  };
  for (int round = 0; round < s.rounds; ++round) {
    if (!(round % 2 == 0 ? on_loop() && bare() && program() : program() && bare() && on_loop())) return false;
    if (floor_round > 0) tool.cpu_paced_round_ratio.push_back(tool_round / floor_round);
  }
  const double paced_total = static_cast<double>(paced_round) * s.rounds;
  floor.cpu_paced_us = floor_cpu * 1e6 / paced_total;
  tool.cpu_paced_us = tool_cpu * 1e6 / paced_total;
  floor.switches_paced = static_cast<double>(floor_switches) / paced_total;
  tool.switches_paced = static_cast<double>(tool_switches) / paced_total;
  return true;
}

// Starts: exec to the first byte, taking turns.
bool MeasureStarts(const TSetup& s, const std::string& small, TFigures& tool, TFigures& floor) {
  double start = 0;
  long rss = 0;
  for (int i = 0; i < s.starts; ++i) {
    TBlockRun r;
    if (!RunTool(s, small, 0, true, r, rss, start)) return Failed("tool, start", r);
    tool.start_ms.push_back(start);
    r = {};
    if (!RunResponder(s, 0, 0, r, rss, start)) return Failed("responder, start", r);
    floor.start_ms.push_back(start);
  }
  return true;
}

bool Measure(const TSetup& s, TFigures& tool, TFigures& floor) {
  const std::string small = WriteImage(s, 64);
  return MeasureUnpaced(s, small, tool, floor) && MeasurePaced(s, tool, floor) && MeasureStarts(s, small, tool, floor);
}

void Row(const char* what, double tool, double floor, const char* unit, const char* target) {
  std::printf("%-40s %10.1f %10.1f %-4s %7.2fx   %s\n", what, tool, floor, unit, floor > 0 ? tool / floor : 0.0,
              target);
}

void Print(const TSetup& s, const TFigures& t, const TFigures& f) {
  std::printf("tool: %s\n", s.tool.c_str());
  std::printf("%d rounds of %d blocks unpaced and %d blocks at %.0f bytes/s, %d starts; floor: the bare responder\n\n",
              s.rounds, s.blocks, std::max(1, s.paced_blocks / s.rounds), kLineBytesPerSecond, s.starts);
  std::printf("%-40s %10s %10s %-4s %8s   %s\n", "figure", "tool", "floor", "", "ratio", "target");
  Row("block turnaround, median", Percentile(t.turnaround_us, 0.5), Percentile(f.turnaround_us, 0.5), "us",
      "median <= 1.1x");
  Row("block turnaround, p99", Percentile(t.turnaround_us, 0.99), Percentile(f.turnaround_us, 0.99), "us", "");
  Row("CPU per block, unpaced", t.cpu_unpaced_us, f.cpu_unpaced_us, "us", "<= 1.5x");
  Row("CPU per block, paced, mean", t.cpu_paced_us, f.cpu_paced_us, "us", "<= 1.5x");
  Row("CPU per block, paced, median", Percentile(t.cpu_paced_block_us, 0.5), Percentile(f.cpu_paced_block_us, 0.5),
      "us", "<= 1.5x");
  if (!t.cpu_paced_round_ratio.empty()) {
    const auto [low, high] = std::minmax_element(t.cpu_paced_round_ratio.begin(), t.cpu_paced_round_ratio.end());
    std::printf("%-40s %10s %10s %-4s %7.2fx   %s %.2fx to %.2fx)\n", "  the same, round by round", "", "", "",
                Percentile(t.cpu_paced_round_ratio, 0.5), "(median of rounds; range", *low, *high);
  }
  Row("  the responder on the program's loop+port", Percentile(f.cpu_paced_on_loop_block_us, 0.5),
      Percentile(f.cpu_paced_block_us, 0.5), "us", "(the runtime's share, median)");
  std::printf("%-40s %10.2f %10.2f\n", "context switches per block, paced", t.switches_paced, f.switches_paced);
  Row("exec to first byte (0x07), median", Percentile(t.start_ms, 0.5), Percentile(f.start_ms, 0.5), "ms",
      "tool <= 5 ms (quiet machine)");
  Row("peak resident memory, 64 KiB image", t.rss_small_mib, f.rss_small_mib, "MiB", "flat, tool <= 8 MiB");
  Row("peak resident memory, 8 MiB image", t.rss_big_mib, f.rss_big_mib, "MiB", "flat, tool <= 8 MiB");
}

std::string ProgramPath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

bool ParseArgs(int argc, char** argv, TSetup& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--tool") {
      s.tool = v;
    } else if (a == "--blocks") {
      s.blocks = std::atoi(v.c_str());
    } else if (a == "--rounds") {
      s.rounds = std::atoi(v.c_str());
    } else if (a == "--paced-blocks") {
      s.paced_blocks = std::atoi(v.c_str());
    } else if (a == "--starts") {
      s.starts = std::atoi(v.c_str());
    } else {
      return false;
    }
  }
  return s.blocks > 0 && s.blocks <= 9999 && s.rounds > 0 && s.paced_blocks > 0 && s.starts >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--respond") return Respond(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--respond-on-loop") return RespondOnLoop(argv[2]);
  TSetup s;
  s.self = ProgramPath();
  s.tool = (fs::path(s.self).parent_path().parent_path() / "stbupgrade").string();
  if (!ParseArgs(argc, argv, s)) {
    std::fprintf(stderr, "usage: bench_line [--tool PATH] [--blocks N] [--rounds N] [--paced-blocks N] [--starts N]\n");
    return 2;
  }
  char tmpl[] = "/tmp/stbupgrade-bench-line-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  s.folder = tmpl;
  TFigures tool, floor;
  const bool ok = Measure(s, tool, floor);
  std::error_code ec;
  fs::remove_all(s.folder, ec);
  if (!ok) return 1;
  Print(s, tool, floor);
  return 0;
}
