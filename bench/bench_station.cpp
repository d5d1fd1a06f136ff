// One station process serving 1, 4, 16 and 64 simulated boxes at once, each
// box paced as a 115200-baud line (11 520 bytes/s). Prints each box's time
// against one box served alone in the same run, and the station's CPU time
// as a share of one core. The boxes run in this process; the station is the
// real command in a child process, so its CPU time is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_target.h"

namespace {

namespace fs = std::filesystem;

struct TRun {
  int boxes = 0, done = 0;
  std::vector<double> seconds;  // each box's time, from the journal
  double wall = 0, cpu = 0;     // the station's
};

std::vector<double> JournalSeconds(const std::string& path, int& done) {
  std::vector<double> out;
  std::ifstream in(path);
  done = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("\"seconds\":");
    if (at != std::string::npos) out.push_back(std::stod(line.substr(at + 10)));
    done += line.find("\"result\":\"done\"") != std::string::npos;
  }
  return out;
}

TRun Serve(const std::string& tool, const std::string& folder, const std::string& image, int boxes, int baud) {
  static int runs = 0;
  std::vector<std::unique_ptr<stb::sim::TSimTarget>> line;
  stb::sim::TSimConfig c;
  c.sw = {0x01, 0x00, 0x05};
  c.line_baud = baud;
  c.first_poll_timeout_seconds = 60;
  c.timeout_seconds = 60;
  for (int i = 0; i < boxes; ++i) {
    c.seed = static_cast<uint32_t>(i + 1);
    line.push_back(std::make_unique<stb::sim::TSimTarget>(c));
    line.back()->Start();
  }
  const std::string run_dir = folder + "/run" + std::to_string(++runs);
  fs::create_directories(run_dir);
  std::vector<std::string> args = {tool, "station", "--file", image, "--boxes", std::to_string(boxes),
                                   "--journal", run_dir + "/journal.jsonl", "--out-dir", run_dir + "/ports",
                                   "--timeout", "300"};
  for (const auto& box : line) {
    args.push_back("--port");
    args.push_back(box->SlavePath());
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string out = run_dir + "/station.out";
    if (!std::freopen(out.c_str(), "w", stdout)) _exit(127);
    ::execv(tool.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  TRun r;
  r.boxes = boxes;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.seconds = JournalSeconds(run_dir + "/journal.jsonl", r.done);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // bench_station [BLOCKS] [COUNTS...]: the image's size in blocks (128) and
  // the numbers of boxes (1 4 16 64).
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 128;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 4, 16, 64};
  char tmpl[] = "/tmp/stbupgrade-bench-station-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string folder = tmpl;
  std::vector<uint8_t> payload(static_cast<size_t>(blocks) * 1024);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 131 + 17);
  const auto image = stb::sim::MakeImage("STB100", {1, 2, 3}, {0x0A, 0x0B, 0x0C}, {0x01, 0x00, 0x05}, 0, 'C', payload);
  const std::string image_path = folder + "/stb.bin";
  std::ofstream(image_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

  std::printf("station: %d-block image, each box paced at 11520 bytes/s (115200 baud)\n", blocks);
  // One box alone, three times: the median is the baseline, the spread is
  // how much a box's time varies by itself.
  std::vector<double> alone_runs;
  for (int i = 0; i < 3; ++i) {
    const TRun r = Serve(STB_TOOL, folder, image_path, 1, 115200);
    if (r.seconds.size() == 1) alone_runs.push_back(r.seconds[0]);
  }
  if (alone_runs.empty()) {
    std::printf("one box alone did not end; see %s\n", folder.c_str());
    return 1;
  }
  std::sort(alone_runs.begin(), alone_runs.end());
  const double alone = alone_runs[alone_runs.size() / 2];
  std::printf("one box alone: %.3f s (median of %zu; %.3f to %.3f s, spread %.2f %%)\n", alone, alone_runs.size(),
              alone_runs.front(), alone_runs.back(), (alone_runs.back() - alone_runs.front()) / alone * 100);
  std::printf("%6s %6s %10s %10s %10s %10s %9s %9s %8s\n", "boxes", "done", "mean s", "min s", "max s",
              "worst %", "cpu s", "wall s", "cpu %");
  for (int boxes : counts) {
    const TRun r = Serve(STB_TOOL, folder, image_path, boxes, 115200);
    if (r.seconds.empty()) {
      std::printf("%6d %6d  (no box ended)\n", boxes, r.done);
      continue;
    }
    double mean = 0, worst = 0;
    for (double s : r.seconds) {
      mean += s / static_cast<double>(r.seconds.size());
      worst = std::max(worst, std::abs(s - alone) / alone * 100);
    }
    const auto [lo, hi] = std::minmax_element(r.seconds.begin(), r.seconds.end());
    std::printf("%6d %6d %10.3f %10.3f %10.3f %10.2f %9.3f %9.2f %8.2f\n", boxes, r.done, mean, *lo, *hi, worst,
                r.cpu, r.wall, r.cpu / r.wall * 100);
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
