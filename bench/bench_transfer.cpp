// Whole transfers over a pseudo-terminal: the engine on the native serial
// backend and the system's event loop against the simulated box, unpaced. A pseudo-terminal is far faster
// than a 115200-baud line (11 520 bytes/s), so the figures show how much of a
// real line's time the tool itself would take: the tool keeps up with the
// line when its own rate is well above 11 520 bytes/s.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <benchmark/benchmark.h>

#include "main/main_window.h"
#include "platform/event_loop.h"
#include "platform/testing/fakes.h"
#include "platform/testing/pump.h"
#include "sim/sim_target.h"

namespace {

namespace fs = std::filesystem;
constexpr double kLineBytesPerSecond = 115200.0 / 10.0;

struct Folder {
  Folder() {
    char tmpl[] = "/tmp/stbupgrade-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    path = tmpl;
    old = fs::current_path();
    fs::current_path(path);
  }
  ~Folder() {
    fs::current_path(old);
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
  fs::path old;
};

// Runs one transfer of the engine against a fresh target; returns false when
// it did not finish.
bool RunTransfer(const stb::sim::TSimConfig& config, const std::string& file, bool upload) {
  stb::sim::TSimTarget target(config);
  stb::testing::FakeUi ui;
  stb::testing::MemorySettingsStore store;
  store.keys[stb::kSettingsKey] = {{"FileName", file}, {"ComPort", target.SlavePath()}, {"PortIndex", "0"}};
  const auto loop = stb::CreateSystemEventLoop();
  const auto port = stb::CreateSystemSerialPort(*loop);
  stb::TMainFrm frm(*port, ui, store);
  stb::TTimerBinding timer(*loop, frm.Timer1);
  target.Start();
  frm.Create();
  if (upload) {
    // An upload needs no image: open the port and poll all the same.
    frm.Guard([&] { frm.rdDbtoPCClick(); });
    if (!port->IsOpen()) frm.Guard([&] { frm.SpeedButton1Click(); });
  }
  stb::testing::PumpUntil(*loop, [&] { return target.Done(); }, 120000);
  return target.Result().finished;
}

void BM_UpgradeOverPty(benchmark::State& state) {
  Folder folder;
  const int blocks = static_cast<int>(state.range(0));
  std::vector<uint8_t> payload(static_cast<size_t>(blocks) * 1024);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 131 + (i >> 10));
  const auto image = stb::sim::MakeImage("STB100", {1, 2, 3}, {0x0A, 0x0B, 0x0C}, {1, 0, 5}, 0, 'C', payload);
  const std::string file = folder.path + "/stb.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  stb::sim::TSimConfig config;
  config.send_no_acknowledge = false;
  for (auto _ : state) {
    if (!RunTransfer(config, file, false)) state.SkipWithError("the upgrade did not finish");
  }
  const double bytes = static_cast<double>(blocks) * 1025.0;
  state.counters["bytes_per_s"] = benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["line_seconds"] = bytes / kLineBytesPerSecond;
}
BENCHMARK(BM_UpgradeOverPty)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DbUploadOverPty(benchmark::State& state) {
  Folder folder;
  stb::sim::TSimConfig config;
  config.transfer = stb::sim::TSimConfig::Transfer::DbUpload;
  config.flash_mb = static_cast<int>(state.range(0));
  config.frame_split = 0;
  const int blocks = config.flash_mb == 2 ? 256 : 192;
  for (auto _ : state) {
    if (!RunTransfer(config, folder.path + "/dump.bin", true)) state.SkipWithError("the upload did not finish");
  }
  const double bytes = static_cast<double>(blocks + 1) * 1025.0;
  state.counters["bytes_per_s"] = benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["line_seconds"] = bytes / kLineBytesPerSecond;
}
BENCHMARK(BM_DbUploadOverPty)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
