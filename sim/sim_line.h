// A production line of simulated boxes: N boxes on N pseudo-terminals at
// once. After each run a box is powered off and on again as another box:
// a new identity in its version record and, by chance, a fault.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_target.h"

namespace stb::sim {

struct TLineConfig {
  int boxes = 1;
  TSimConfig base;            // what every box plays; identity and faults vary
  double fault_chance = 0;    // chance of a fault in each run, 0 to 1
  std::set<int> faulty;       // boxes (from 0) with a fault in every run
  int runs = 0;               // runs each box plays; 0 until stopped
  int finished_runs = 0;      // > 0: a box stops once this many runs finished
  double power_off_seconds = 0.3;
  uint32_t seed = 1;
};

// One run of one box, as the box saw it.
struct TLineRun {
  int box = 0, run = 0;
  std::string record;  // the version record it sent
  std::string fault;   // "" or the fault it played
  TSimResult result;
};

class TSimLine {
 public:
  explicit TSimLine(TLineConfig config);
  ~TSimLine();
  TSimLine(const TSimLine&) = delete;
  TSimLine& operator=(const TSimLine&) = delete;

  std::vector<std::string> Devices() const;
  // Powers every box on; a thread of the line then watches them.
  void Start();
  void Stop();
  // The runs that ended so far, in the order they ended.
  std::vector<TLineRun> Runs() const;
  // Waits until every box has played its runs; false on time-out.
  bool WaitDone(double seconds);
  bool Done() const;
  // Waits until at least n runs have ended; false on time-out.
  bool WaitRuns(size_t n, double seconds);

  // The next box's script: a new identity and perhaps a fault.
  static TSimConfig NextBox(const TSimConfig& base, bool fault, std::mt19937& rng, std::string& fault_name);

 private:
  void Watch();
  TLineConfig config_;
  std::vector<std::unique_ptr<TSimTarget>> boxes_;
  std::vector<int> runs_started_, runs_finished_;
  std::vector<bool> stopped_;
  std::vector<std::string> faults_;
  std::mt19937 rng_;
  std::thread thread_;
  bool stop_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TLineRun> runs_;
};

}  // namespace stb::sim
