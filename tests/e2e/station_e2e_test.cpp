// The station against a line of simulated boxes on pseudo-terminals, on the
// event loop and serial backend of the build: what the journal and the
// counters say must be what the boxes saw.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/station.h"
#include "app/station_runtime.h"
#include "sim/sim_line.h"

namespace {

namespace fs = std::filesystem;
using namespace stb::app;
using stb::sim::TSimConfig;

// Set by main to the runtime it owns before any test runs; the tests reach the shared event loop
// and services through it.
TStationRuntime* g_runtime = nullptr;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so Journal()
// then yields no lines.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A top-level field of a journal line: the last one of that name (the
// image's fields come before the box's result).
std::string Field(const std::string& line, const std::string& key) {
  // The tag includes the quotes and the colon, so a key does not match inside a longer key:
  // "port": never matches within "report":.
  const std::string tag = "\"" + key + "\":";
  // rfind takes the last occurrence, so the box's result wins over a same-named image field
  // earlier in the line; a missing key gives "?", which equals no expected value.
  const size_t at = line.rfind(tag);
  if (at == std::string::npos) return "?";
  size_t from = at + tag.size();
  // A quoted value runs to the next quote, so {"port":"/dev/pts/4","blocks":52} gives /dev/pts/4
  // for port; an unquoted one runs to the next comma or closing brace, so blocks gives 52.
  if (line[from] == '"') return line.substr(from + 1, line.find('"', from + 1) - from - 1);
  return line.substr(from, line.find_first_of(",}", from) - from);
}

// Keeps every event line and the snapshot passed to Finish, whose success and failure counts the
// first test compares with the boxes' runs; periodic updates are dropped.
class Output : public IStationOutput {
 public:
  void Event(const std::string& line) override { events.push_back(line); }
  void Update(const TStationSnapshot&) override {}
  void Finish(const TStationSnapshot& s) override { last = s; }
  std::vector<std::string> events;
  TStationSnapshot last;
};

// TearDown restores the working directory recorded in SetUp before it removes the test's folder,
// so no directory change made during a test carries over to the next.
class StationLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/stbupgrade-station-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_dir_ = fs::current_path();
    // 52 × 1024 − 300 = 52948 bytes, so the last block is 300 bytes short of full; each byte is (i
    // × 31 + 7) mod 256.
    std::vector<uint8_t> payload(52 * 1024 - 300);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31 + 7);
    const auto image = stb::sim::MakeImage("STB100", {1, 2, 3}, {0x0A, 0x0B, 0x0C}, {0x01, 0x00, 0x05}, 0, 'C', payload);
    std::ofstream(dir_ + "/stb.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  void TearDown() override {
    fs::current_path(old_dir_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  TStationOptions Options(std::vector<std::string> ports) const {
    TStationOptions o;
    o.ports = std::move(ports);
    o.file = dir_ + "/stb.bin";
    o.journal = dir_ + "/journal.jsonl";
    o.out_dir = dir_ + "/ports";
    o.stall = 10;
    return o;
  }
  static TSimConfig Box() {
    TSimConfig c;
    c.sw = {0x01, 0x00, 0x05};
    c.first_poll_timeout_seconds = -1;
    c.ack_timeout_seconds = 1;
    c.timeout_seconds = 20;
    return c;
  }
  // Runs the station until check() says so (checked every 50 ms), at most
  // max_seconds; then interrupts it and runs it to its end.
  int Run(TStation& station, const std::function<bool()>& check, double max_seconds) {
    stb::IEventLoop& loop = g_runtime->Loop();
    std::string error;
    EXPECT_TRUE(station.Start(error)) << error;
    int ticks = 0;
    // Fires every 50 ms; ticks × 0.05 is the elapsed time in seconds, so with max_seconds 120 the
    // station is interrupted on the 2401st tick unless check() returned true first.
    const auto id = loop.StartTimer(50, true, [&] {
      if (check() || ++ticks * 0.05 > max_seconds) station.Interrupt();
    });
    const int status = loop.Run();
    // The timer's lambda holds references to this call's station, check and ticks, so it is
    // stopped before they go out of scope; every test shares this loop.
    loop.StopTimer(id);
    return status;
  }
  std::vector<std::string> Journal() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_ + "/journal.jsonl"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  std::string dir_;
  fs::path old_dir_;
};

TEST_F(StationLine, FourBoxesEachUpgradedTwiceOneWithFaults) {
  // Four boxes, each to finish two runs; only box index 1 is faulty, with its faults drawn from
  // seed 7.
  stb::sim::TLineConfig lc;
  lc.boxes = 4;
  lc.base = Box();
  lc.finished_runs = 2;
  lc.faulty = {1};
  lc.seed = 7;
  lc.power_off_seconds = 0.2;
  stb::sim::TSimLine line(lc);
  const auto devices = line.Devices();
  line.Start();
  Output out;
  TStation station(g_runtime->Loop(), Options(devices), g_runtime->Services(), out);
  const int status = Run(station, [&] { return line.Done(); }, 120);
  ASSERT_TRUE(line.Done()) << "the boxes did not finish in time";

  // Box by box, the journal's lines are the box's runs, in order.
  const auto runs = line.Runs();
  const auto journal = Journal();
  std::map<std::string, std::vector<std::string>> by_port;
  for (const auto& l : journal) by_port[Field(l, "port")].push_back(l);
  int finished = 0, faulty_runs = 0;
  // Counts the runs matched so far for each box: the k-th run of a box must be its port's k-th
  // journal line, so line.Runs() is expected to list each box's runs in order.
  std::map<int, size_t> seen;
  for (const auto& run : runs) {
    SCOPED_TRACE("box " + std::to_string(run.box + 1) + " run " + std::to_string(run.run) + " " + run.fault);
    const auto& lines = by_port[devices[static_cast<size_t>(run.box)]];
    const size_t k = seen[run.box]++;
    ASSERT_LT(k, lines.size());
    const std::string& l = lines[k];
    finished += run.result.finished;
    faulty_runs += !run.fault.empty();
    EXPECT_EQ(Field(l, "record"), run.record);
    EXPECT_EQ(Field(l, "result"), run.result.finished ? "done" : "failed") << l;
    if (run.result.refused) {
      EXPECT_EQ(Field(l, "reason"), "version-refused");
    }
    EXPECT_EQ(Field(l, "blocks"), std::to_string(run.result.blocks_received)) << l;
    EXPECT_EQ(Field(l, "retries"), std::to_string(run.result.resends)) << l;
  }
  // Exactly 8 finished runs, four boxes times two each, so every failed run of the faulty box adds
  // one more journal line.
  EXPECT_EQ(journal.size(), runs.size());
  EXPECT_GT(faulty_runs, 0);
  EXPECT_EQ(finished, 8);
  EXPECT_EQ(out.last.success, finished);
  EXPECT_EQ(out.last.failure, static_cast<int>(runs.size()) - finished);
  EXPECT_EQ(status, out.last.failure > 0 ? TStation::kFailed : TStation::kAllDone);

  // Each port's folder holds its own copy and log, and its log names no
  // other port.
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(devices[i]);
    const std::string folder = dir_ + "/ports/" + PortFolderName(devices[i]);
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"port.log", "stb.bin"}));
    const std::string log = ReadFile(folder + "/port.log");
    EXPECT_THAT(log, ::testing::HasSubstr(devices[i] + " Off !!!"));
    for (size_t j = 0; j < devices.size(); ++j)
      if (j != i) {
        // The trailing space keeps a device name that is a prefix of another, such as /dev/pts/1
        // of /dev/pts/10, from matching inside it.
        EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(devices[j] + " ")));
      }
  }
}

TEST_F(StationLine, PortMissingAtStartIsServedOnceItAppears) {
  stb::sim::TSimTarget box(Box());
  box.Start();
  const std::string link = dir_ + "/late-port";
  auto o = Options({link});
  o.retry = 0.5;
  Output out;
  TStation station(g_runtime->Loop(), o, g_runtime->Services(), out);
  bool was_missing = false;
  int ticks = 0;
  Run(station, [&] {
    // On the 20th tick, about one second in, the port's state is recorded while the path does not
    // yet exist; then the link to the box's terminal is made.
    if (++ticks == 20) {
      was_missing = station.Ports()[0]->Status().state == TPortState::Missing;
      fs::create_symlink(box.SlavePath(), link);
    }
    return box.Done() && station.Snapshot().ended == 1;
  }, 30);
  EXPECT_TRUE(was_missing);
  EXPECT_TRUE(box.Result().finished) << box.Result().error;
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  // The journal names the port by the link path from the options, not by the terminal it points
  // to.
  EXPECT_EQ(Field(journal[0], "port"), link);
  EXPECT_EQ(Field(journal[0], "result"), "done");
  EXPECT_THAT(out.events, ::testing::Contains(::testing::HasSubstr(link + " missing: ")));
  EXPECT_THAT(out.events, ::testing::Contains(::testing::HasSubstr(link + " found")));
}

}  // namespace

// The runtime is made after gtest has taken its arguments and lives until every test has run, as
// g_runtime requires.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  TStationRuntime runtime;
  g_runtime = &runtime;
  return RUN_ALL_TESTS();
}
