/*
 * Runs a line of simulated boxes, each a TSimTarget on its own pseudo-terminal, and records every
 * run they play. The constructor scripts each box's first run with NextBox. Start powers every box
 * on and starts a watcher thread that polls them every 20 ms. When a box is Done, the watcher
 * appends a TLineRun under the mutex and wakes waiters on changed_, then either marks the box
 * stopped once its quota is met or powers it off and restarts it later with a fresh NextBox
 * script. Stop ends the watcher before stopping the boxes.
 */
#include "sim/sim_line.h"

#include <chrono>
#include <cstdio>

namespace stb::sim {

namespace {
// Two uppercase hex digits of the low byte only: 300 is 0x12C, masks to 0x2C and gives "2C".
std::string Hex2(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xFF);
  return text;
}
}  // namespace

// Returns a copy of base with a new seed and version record drawn from rng. fault_name is cleared
// and set only when a fault is chosen: upload lines pick one of two faults, other transfers one of
// five, each equally likely.
TSimConfig TSimLine::NextBox(const TSimConfig& base, bool fault, std::mt19937& rng, std::string& fault_name) {
  TSimConfig c = base;
  c.seed = static_cast<uint32_t>(rng());
  // A serial number in the record's first three fields, and software no
  // newer than the base's.
  std::uniform_int_distribution<int> byte(0, 255);
  // The patch level is drawn from 0 up to base.sw[2], so a base patch of 3 gives one of 0 to 3.
  const int sw_patch = std::uniform_int_distribution<int>(0, base.sw[2])(rng);
  c.sw[2] = sw_patch;
  // With model "M", sw {1,2,3} and hw {5}, the record reads like "4F,00,A2,M,01,02,03,05".
  std::string record = Hex2(byte(rng)) + "," + Hex2(byte(rng)) + "," + Hex2(byte(rng)) + "," + c.model;
  for (const int v : c.sw) record += "," + Hex2(v);
  for (const int v : c.hw) record += "," + Hex2(v);
  c.version_record = record;
  fault_name.clear();
  if (!fault) return c;
  const bool upload = base.transfer == TSimConfig::Transfer::DbUpload;
  const int kind = std::uniform_int_distribution<int>(0, upload ? 1 : 4)(rng);
  std::uniform_int_distribution<int> block(0, 3);
  if (upload) {
    if (kind == 0) {
      // One block from 0 to 3 and one from 4 to 7, so the set always holds two distinct blocks.
      c.bad_checksum_blocks = {block(rng), 4 + block(rng)};
      fault_name = "bad frames";
    } else {
      c.bad_eeprom_once = true;
      fault_name = "bad EEPROM frame";
    }
    return c;
  }
  switch (kind) {
    case 0:
      c.reject_blocks = {block(rng), 4 + block(rng)};
      fault_name = "rejected blocks";
      break;
    case 1:
      c.fail_download = true;
      fault_name = "download fails";
      break;
    case 2:
      c.fail_flash_check = true;
      fault_name = "flash check fails";
      break;
    case 3:
      c.noise_bytes = 40;
      c.reject_blocks = {block(rng)};
      fault_name = "noise and a rejected block";
      break;
    default: {
      // Newer software than the image: the PC refuses the box.
      c.sw[2] = base.sw[2] + 1;
      // Keeps the record up to and including the model, then appends the raised software. For
      // "3A,07,C1,M1,…" the search finds ",M1" at 8, so the prefix is 8+1+2 = 11 characters,
      // "3A,07,C1,M1".
      std::string r = record.substr(0, record.find(',' + c.model) + 1 + c.model.size());
      for (const int v : c.sw) r += "," + Hex2(v);
      for (const int v : c.hw) r += "," + Hex2(v);
      c.version_record = r;
      fault_name = "newer software";
      break;
    }
  }
  return c;
}

// rng_ is initialised from config_.seed, so config_ must stay declared before rng_; one seed
// always yields the same boxes. A box count below one becomes one. A first run gets a fault only
// from the faulty set, and fault_chance applies from the second run on.
TSimLine::TSimLine(TLineConfig config) : config_(std::move(config)), rng_(config_.seed) {
  const auto n = static_cast<size_t>(config_.boxes < 1 ? 1 : config_.boxes);
  for (size_t i = 0; i < n; ++i) {
    std::string fault;
    TSimConfig c = NextBox(config_.base, config_.faulty.count(static_cast<int>(i)) > 0, rng_, fault);
    boxes_.push_back(std::make_unique<TSimTarget>(c));
    faults_.push_back(fault);
  }
  runs_started_.assign(n, 0);
  runs_finished_.assign(n, 0);
  stopped_.assign(n, false);
}

TSimLine::~TSimLine() { Stop(); }

std::vector<std::string> TSimLine::Devices() const {
  std::vector<std::string> d;
  for (const auto& b : boxes_) d.push_back(b->SlavePath());
  return d;
}

// Each box's first run starts before the watcher exists, so the watcher finds runs_started_ at 1.
void TSimLine::Start() {
  for (size_t i = 0; i < boxes_.size(); ++i) {
    boxes_[i]->Start();
    runs_started_[i] = 1;
  }
  thread_ = std::thread([this] { Watch(); });
}

// stop_ is set under the mutex so the watcher's wait predicate sees it. A second call, as from the
// destructor, finds the thread already joined and only stops the boxes again.
void TSimLine::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (auto& b : boxes_) b->Stop();
}

// After Start, only this thread touches off, off_until, faults_, the run counters and rng_. runs_
// and stopped_ are written under the mutex because other threads read them.
void TSimLine::Watch() {
  using namespace std::chrono;
  std::vector<steady_clock::time_point> off_until(boxes_.size());
  std::vector<bool> off(boxes_.size(), false);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Returns as soon as stop_ is set; otherwise it wakes at least every 20 ms to poll.
      if (changed_.wait_for(lock, milliseconds(20), [this] { return stop_; })) return;
    }
    for (size_t i = 0; i < boxes_.size(); ++i) {
      if (stopped_[i]) continue;
      TSimTarget& box = *boxes_[i];
      // A powered-off box still reports Done, so skipping it here keeps its finished run from
      // being recorded twice.
      if (off[i]) {
        if (steady_clock::now() < off_until[i]) continue;
        // Powered on again as another box.
        off[i] = false;
        // A box in faulty gets a fault in every run; any other gets one by chance, and 0.25 gives
        // about one run in four.
        const bool fault = config_.faulty.count(static_cast<int>(i)) > 0 ||
                           std::uniform_real_distribution<double>(0, 1)(rng_) < config_.fault_chance;
        std::string name;
        box.Start(NextBox(config_.base, fault, rng_, name));
        faults_[i] = name;
        ++runs_started_[i];
        continue;
      }
      if (!box.Done()) continue;
      TLineRun run;
      run.box = static_cast<int>(i);
      run.run = runs_started_[i];
      run.record = box.Config().version_record;
      run.fault = faults_[i];
      run.result = box.Result();
      if (run.result.finished) ++runs_finished_[i];
      // Either limit ends the box; with both at 0 it cycles until Stop. With runs = 3, the box
      // stops after its third run is recorded, since runs_started_ already counts the run now
      // ending.
      const bool enough = (config_.runs > 0 && runs_started_[i] >= config_.runs) ||
                          (config_.finished_runs > 0 && runs_finished_[i] >= config_.finished_runs);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        runs_.push_back(run);
        // A stopped box is skipped from then on and is never powered on again.
        if (enough) stopped_[i] = true;
      }
      changed_.notify_all();
      if (enough) continue;
      off[i] = true;
      off_until[i] = steady_clock::now() + duration_cast<steady_clock::duration>(
                                               duration<double>(config_.power_off_seconds));
    }
  }
}

std::vector<TLineRun> TSimLine::Runs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runs_;
}

bool TSimLine::Done() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (bool s : stopped_)
    if (!s) return false;
  return true;
}

// Woken after each recorded run. Returns true once every stopped_ flag is set, at once if they
// already are.
bool TSimLine::WaitDone(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] {
    for (bool s : stopped_)
      if (!s) return false;
    return true;
  });
}

// n counts the runs of all boxes together.
bool TSimLine::WaitRuns(size_t n, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return runs_.size() >= n; });
}

}  // namespace stb::sim
