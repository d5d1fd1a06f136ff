// Engine throughput: packing and unpacking database blocks, and framing the
// target's bytes into messages. The line is 11 520 bytes/s at 115200 baud;
// these show how far below that the engine's own cost stays.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "dbfile/packing.h"
#include "main/main_window.h"
#include "platform/testing/fakes.h"
#include "serial/testing/fake_serial_port.h"

namespace {

std::vector<uint8_t> Block(int shape) {
  std::vector<uint8_t> b(1024);
  std::mt19937 rng(static_cast<unsigned>(shape));
  for (size_t i = 0; i < b.size(); ++i) {
    switch (shape) {
      case 0: b[i] = 0x55; break;                                     // one run
      case 1: b[i] = static_cast<uint8_t>(rng()); break;              // no runs
      case 2: b[i] = static_cast<uint8_t>((i / 2) * 7); break;        // pairs: the largest record
      default: b[i] = i % 37 < 20 ? 0xAA : static_cast<uint8_t>(i); break;  // mixed, lone 0xAA
    }
  }
  return b;
}

void BM_PackBlock(benchmark::State& state) {
  const auto block = Block(static_cast<int>(state.range(0)));
  uint8_t record[5 + stb::kRecordDataLimit];
  for (auto _ : state) {
    benchmark::DoNotOptimize(stb::PackRecord(block.data(), record));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_PackBlock)->DenseRange(0, 3)->ArgName("shape");

void BM_DecodeRecords(benchmark::State& state) {
  std::string records;
  uint8_t record[5 + stb::kRecordDataLimit];
  for (int i = 0; i < 193; ++i) {
    const auto block = Block(i % 4);
    const int32_t n = stb::PackRecord(block.data(), record);
    records.append(reinterpret_cast<char*>(record), static_cast<size_t>(n));
  }
  std::string plain, error;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stb::DecodeRecords(records, plain, error));
  }
  state.SetBytesProcessed(state.iterations() * 193 * 1024);
}
BENCHMARK(BM_DecodeRecords);

// Lines through the receive path and the dispatcher, in pieces of the given
// size, as a driver hands them over.
void BM_ReceiveLines(benchmark::State& state) {
  stb::testing::FakeSerialPort port;
  stb::testing::FakeUi ui;
  stb::testing::MemorySettingsStore store;
  stb::TMainFrm frm(port, ui, store);
  port.OpenPort();
  std::string traffic;
  for (int i = 0; i < 200; ++i) traffic += "4096FLASH_WRITE\nREQUEST_V202\nsome unknown text: with an argument\n";
  const size_t piece = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    for (size_t off = 0; off < traffic.size(); off += piece) port.Deliver(traffic.substr(off, piece));
    frm.Memo2.Clear();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(traffic.size()));
}
BENCHMARK(BM_ReceiveLines)->Arg(1)->Arg(16)->Arg(4096);

// Noise without line feeds: the line buffer stays bounded. Reports the
// process's peak resident size after 64 MiB of noise.
void BM_NoiseWithoutLineFeeds(benchmark::State& state) {
  stb::testing::FakeSerialPort port;
  stb::testing::FakeUi ui;
  stb::testing::MemorySettingsStore store;
  stb::TMainFrm frm(port, ui, store);
  port.OpenPort();
  const std::string noise(65536, 'N');
  for (auto _ : state) {
    for (int i = 0; i < 1024; ++i) port.Deliver(noise);
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  state.counters["line_buffer_bytes"] = static_cast<double>(frm.FLineBuffer.size());
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.SetBytesProcessed(state.iterations() * 1024 * static_cast<int64_t>(noise.size()));
}
BENCHMARK(BM_NoiseWithoutLineFeeds)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
