// Whole transfers over a real pseudo-terminal: the window's engine on the
// native serial backend and the system's event loop against the simulated
// set-top box.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "dbfile/packing.h"
#include "main/main_window.h"
#include "platform/event_loop.h"
#include "platform/testing/fakes.h"
#include "platform/testing/pump.h"
#include "sim/sim_target.h"
#include "tests/e2e/e2e_files.h"

namespace {

using stb::TMainFrm;
using stb::sim::TSimConfig;
using stb::sim::TSimResult;
using stb::sim::TSimTarget;

namespace fs = std::filesystem;

using stb::e2e::Payload;
using stb::e2e::ReadFile;
using stb::e2e::WriteFile;

// The payload as the target must receive it: padded to whole blocks and to
// a multiple of four blocks.
std::vector<uint8_t> Served(std::vector<uint8_t> payload) {
  // Rounds up to a multiple of 4096 bytes (four 1024-byte blocks) and zero-fills the tail. For
  // example, 4960 bytes gives (4960 + 4095) / 4096 = 2, so 8192 bytes or 8 blocks, which is the
  // first test's block_count. 3 * 4096 stays as it is, and an empty payload stays empty.
  payload.resize((payload.size() + 4095) / 4096 * 4096, 0);
  return payload;
}

// One PC (the engine on the real serial backend) and one simulated target.
class Bench : public ::testing::Test {
 protected:
  // Each test gets its own scratch directory. The current directory is recorded so TearDown can
  // check that no window moved the process elsewhere.
  void SetUp() override {
    char tmpl[] = "/tmp/stbupgrade-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    process_dir_ = fs::current_path();
  }
  // The order matters: the timer binding holds the window's Timer1, the window was built on the
  // port, and the target is the port's other end, so each goes before what it depends on.
  void TearDown() override {
    timer_.reset();
    frm_.reset();
    port_.reset();
    target_.reset();
    // Checked after the window is gone, so any change it made during its whole life is caught.
    EXPECT_EQ(fs::current_path(), process_dir_) << "a window changed the process's current directory";
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The image's hardware version equals TSimConfig's default hw. Its software version, 01.00.05,
  // is one above the target's default 01.00.04. The refusal cases change one of these fields
  // against the image.
  std::string WriteImage(const std::string& name, const std::vector<uint8_t>& payload, char type = 'C',
                         const std::string& model = "STB100") {
    WriteFile(Path(name), stb::sim::MakeImage(model, {1, 2, 3}, {0x0A, 0x0B, 0x0C}, {0x01, 0x00, 0x05}, 0, type,
                                              payload));
    return Path(name);
  }

  // Starts the target, then the PC with the given file selected; the PC's
  // start-up opens the port and polls.
  void Start(TSimConfig config, const std::string& file, const std::string& edition = "ZELT",
             const std::string& keys = "") {
    // The target must exist before the settings are filled, because the PC's port setting is its
    // pseudo-terminal slave path.
    target_ = std::make_unique<TSimTarget>(config);
    target_->Start();
    // These are the settings the PC reads at start-up: the selected file and the serial device to
    // open.
    store_.keys[stb::kSettingsKey] = {{"FileName", file}, {"ComPort", target_->SlavePath()}, {"PortIndex", "0"}};
    port_ = stb::CreateSystemSerialPort(*loop_);
    frm_ = std::make_unique<TMainFrm>(*port_, ui_, store_, edition);
    // This binding lets the system event loop drive Timer1, and with it the PC's polling.
    timer_ = std::make_unique<stb::TTimerBinding>(*loop_, frm_->Timer1);
    frm_->OnTargetMessage = [this](std::string_view k) { messages_.emplace_back(k); };
    // Every line ever logged: the target's normal start clears the log.
    frm_->Memo2.OnChanged = [this](stb::TControl&, stb::TChange c) {
      // Only added lines are collected. Memo2 itself is cleared when the target starts normally,
      // so Logged() and LogText() search this copy.
      if (c == stb::TChange::LineAdded) history_.push_back(frm_->Memo2.Lines().back());
    };
    // Keys are typed before the first poll can reach the target.
    frm_->Timer1.OnTimer = nullptr;
    frm_->Create();
    for (char c : keys) frm_->KeyPress(c);
    // The handler is restored through Guard, which presumably reports a timer handler's exception
    // the way the UI would, as ui_.exceptions is checked later.
    frm_->Timer1.OnTimer = [this] { frm_->Guard([this] { frm_->Timer1Timer(); }); };
  }

  // The two-minute default covers whole database transfers over the pseudo-terminal.
  bool PumpUntil(const std::function<bool()>& done, int max_ms = 120000) {
    return stb::testing::PumpUntil(*loop_, done, max_ms);
  }
  // Runs until the target has ended its transfer, then a little longer so
  // the PC handles the last lines.
  TSimResult Finish() {
    // A target that never ends fails the test here, but the result is still returned so its error
    // can be printed.
    EXPECT_TRUE(PumpUntil([this] { return target_->Done(); }));
    // This predicate is never true, so the loop simply pumps for 400 ms. That lets the PC process
    // what the target wrote last.
    PumpUntil([] { return false; }, 400);
    return target_->Result();
  }
  bool Logged(const std::string& line) const {
    return std::find(history_.begin(), history_.end(), line) != history_.end();
  }
  std::string LogText() const {
    std::string all;
    for (const auto& l : history_) all += l + "\n";
    return all;
  }

  std::string dir_;
  fs::path process_dir_;
  stb::testing::FakeUi ui_;
  stb::testing::MemorySettingsStore store_;
  std::unique_ptr<TSimTarget> target_;
  // Declared before the port, window and timer, so on destruction it outlives them. TearDown also
  // resets them explicitly.
  std::unique_ptr<stb::IEventLoop> loop_ = stb::CreateSystemEventLoop();
  std::unique_ptr<stb::ISerialPort> port_;
  std::unique_ptr<TMainFrm> frm_;
  std::unique_ptr<stb::TTimerBinding> timer_;
  std::vector<std::string> messages_;
  std::vector<std::string> history_;
};

TEST_F(Bench, UpgradeOf5000ByteImageEndsWithTargetRunningItsOwnSoftware) {
  // 4960 bytes pads to 8 blocks, as block_count confirms.
  const auto payload = Payload(4960, 7);
  const std::string image = WriteImage("stb.bin", payload);
  Start(TSimConfig{}, image);
  const TSimResult r = Finish();
  EXPECT_TRUE(r.finished) << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.mode_word, "PC___");
  EXPECT_GT(r.poll_bytes, 0);
  EXPECT_EQ(r.start_block, 0);
  EXPECT_EQ(r.block_count, 8);
  EXPECT_TRUE(r.total_checksum_ok);
  EXPECT_EQ(r.image, Served(payload));
  // The PC followed the whole flash write, then the target's normal start
  // restarted Upgrade mode and closed the port.
  EXPECT_NE(std::find(messages_.begin(), messages_.end(), "UPGRADE_SUCCESS"), messages_.end());
  // The port closes on its own after the target's normal start, so this waits rather than checking
  // at once.
  EXPECT_TRUE(PumpUntil([this] { return !port_->IsOpen(); }, 10000));
  EXPECT_EQ(frm_->lblLogoName.Caption(), "Disconnected !");
  EXPECT_TRUE(frm_->bbConnect.Visible());
  EXPECT_EQ(frm_->bbConnect.Caption(), "Disconnected");
  EXPECT_EQ(frm_->Memo2.Lines().back(), "  ");
  EXPECT_TRUE(ui_.exceptions.empty()) << ui_.exceptions.front();
}

// 3 * 4096 needs no padding. Blocks 0, 5 and 11 are each rejected once, giving exactly three
// resends, and the total checksum must still count each block once.
TEST_F(Bench, PayloadOfExactMultipleOf4096AndRejectedBlockResentOnce) {
  const auto payload = Payload(3 * 4096, 11);
  TSimConfig c;
  c.reject_blocks = {0, 5, 11};
  c.send_no_acknowledge = false;
  Start(c, WriteImage("stb.bin", payload));
  const TSimResult r = Finish();
  EXPECT_TRUE(r.finished) << r.error;
  EXPECT_EQ(r.block_count, 12);
  EXPECT_EQ(r.resends, 3);
  EXPECT_TRUE(r.total_checksum_ok);  // each rejected block counted once
  EXPECT_EQ(r.image, Served(payload));
  // The retried block is logged by its index in four digits.
  EXPECT_TRUE(Logged("0005 Block Retry")) << LogText();
  EXPECT_EQ(frm_->pb1.Position(), 100);
  EXPECT_EQ(frm_->pb2.Position(), 100);
  EXPECT_EQ(frm_->lblLogoName.Caption(), "Upgrade End!");
}

struct Refusal {
  const char* name;
  std::string model;
  std::array<int, 3> hw, sw;
  const char* warning;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusedBench : public Bench, public ::testing::WithParamInterface<Refusal> {};

// Every case differs from the image in one field only, and the PC must refuse before any block is
// sent.
TEST_P(RefusedBench, NothingIsSentAfterTheRefusal) {
  const Refusal& p = GetParam();
  TSimConfig c;
  c.model = p.model;
  c.hw = p.hw;
  c.sw = p.sw;
  Start(c, WriteImage("stb.bin", Payload(5000, 3)));
  const TSimResult r = Finish();
  EXPECT_TRUE(r.refused) << r.error;
  EXPECT_FALSE(r.finished);
  EXPECT_TRUE(Logged(p.warning)) << LogText();
  EXPECT_TRUE(Logged("Upgrade Fail"));
  EXPECT_TRUE(frm_->bbFileOpen.Enabled());
}

INSTANTIATE_TEST_SUITE_P(
    VersionCheck, RefusedBench,
    ::testing::Values(Refusal{"Model", "STB200", {0x0A, 0x0B, 0x0C}, {1, 0, 4}, "Target Model Mismatch : STB200"},
                      Refusal{"Hardware", "STB100", {0x0A, 0x0B, 0x0D}, {1, 0, 4}, "Hardware Version Mismatch"},
                      Refusal{"Software", "STB100", {0x0A, 0x0B, 0x0C}, {1, 0, 6}, "01.00.06: Software Version is High"}),
    [](const auto& info) { return std::string(info.param.name); });

// The V202 announcement sends a loader-version line first. A 'L'-type image makes the mode word
// "BL___" instead of "PC___".
TEST_F(Bench, LoaderImageGetsItsModeWord) {
  const auto payload = Payload(2000, 5);
  TSimConfig c;
  c.announce = TSimConfig::Announce::V202;
  Start(c, WriteImage("loader.bin", payload, 'L'));
  const TSimResult r = Finish();
  EXPECT_TRUE(r.finished) << r.error;
  EXPECT_EQ(r.mode_word, "BL___");
  EXPECT_EQ(r.image, Served(payload));
  EXPECT_TRUE(Logged("-. Target loader version : 2.0.2")) << LogText();
}

TEST_F(Bench, SupervisorModeSendsSuperAndAcceptsNewerTarget) {
  const auto payload = Payload(2000, 9);
  TSimConfig c;
  c.sw = {0x02, 0x00, 0x00};  // newer than the image: only a warning now
  // The keys "80619" are typed before the first poll reaches the target. The mode word then
  // becomes "SUPER", and a target newer than the image (2.0.0 against 1.0.5) still finishes.
  Start(c, WriteImage("stb.bin", payload), "ZELT", "80619");
  const TSimResult r = Finish();
  EXPECT_TRUE(r.finished) << r.error;
  EXPECT_EQ(r.mode_word, "SUPER");
  EXPECT_EQ(r.image, Served(payload));
}

// One byte per write, CR LF endings, 40 noise bytes and the flash-information record together test
// line assembly. flash_mb keeps its default of 1, hence "Target 1M Flash.".
TEST_F(Bench, LinesSplitAtEveryByteWithCrLfAndNoise) {
  const auto payload = Payload(5000, 13);
  TSimConfig c;
  c.split_lines = 1;
  c.crlf = true;
  c.noise_bytes = 40;
  c.announce = TSimConfig::Announce::FlashInfo;
  Start(c, WriteImage("stb.bin", payload));
  const TSimResult r = Finish();
  EXPECT_TRUE(r.finished) << r.error;
  EXPECT_EQ(r.image, Served(payload));
  EXPECT_TRUE(Logged("Target 1M Flash.")) << LogText();
}

// Unlike the default edition, FACTORY keeps the port open after the target's normal start and
// still receives its "NO_ACKNOWLEDGE" line.
TEST_F(Bench, FactoryEditionKeepsThePortOpenAfterTheTargetStarts) {
  const auto payload = Payload(3000, 17);
  Start(TSimConfig{}, WriteImage("stb.bin", payload), "FACTORY");
  const TSimResult r = Finish();
  EXPECT_TRUE(r.finished) << r.error;
  EXPECT_TRUE(PumpUntil([this] {
    return std::find(messages_.begin(), messages_.end(), "NO_ACKNOWLEDGE with PC.") != messages_.end();
  }, 10000));
  EXPECT_TRUE(port_->IsOpen());
  EXPECT_EQ(frm_->lblLogoName.Caption(), "FACTORY ONLY");
}

// The database upload, and the download of what it stored.
class DbBench : public Bench, public ::testing::WithParamInterface<int> {};

// The parameter is the flash size. 1 MB holds a 192-block database area and 2 MB a 256-block one.
TEST_P(DbBench, UploadStoresExactlyTheTargetsDatabaseAndDownloadGivesItBack) {
  const int mb = GetParam();
  const int blocks = mb == 1 ? 192 : 256;
  TSimConfig c;
  c.transfer = TSimConfig::Transfer::DbUpload;
  c.flash_mb = mb;
  c.frame_split = 3;
  // Bad checksums on the first, eighth and last frames, plus the first EEPROM frame, force a
  // rejection and resend at both ends of the area.
  c.bad_checksum_blocks = {0, 7, blocks - 1};
  c.bad_eeprom_once = true;
  c.seed = static_cast<uint32_t>(mb * 101);
  // The PC's packed file is expected as "stb_v1.zdf": both ".2" and ".bin" are dropped from this
  // image name.
  const std::string image = WriteImage("stb_v1.2.bin", Payload(3000, 1));
  Start(c, image);
  frm_->rdDbtoPCClick();
  const TSimResult up = Finish();
  ASSERT_TRUE(up.finished) << up.error;
  ASSERT_TRUE(PumpUntil([this] { return !ui_.messages.empty(); }, 10000));
  EXPECT_EQ(ui_.messages.back(), "DB upload finished !");
  EXPECT_EQ(frm_->pb1.Position(), 100);
  const std::string packed = Path("stb_v1.zdf");
  EXPECT_EQ(frm_->FFileName, packed);
  EXPECT_EQ(frm_->edFileName.Text(), packed);
  // A successful upload leaves no ".part" file beside the packed one.
  EXPECT_FALSE(fs::exists(packed + ".part"));

  // The packed file decodes to exactly what the target holds.
  const std::string file = ReadFile(packed);
  // The header is taken to end at the first 'x' found from offset 34 on, and the records after it
  // are decoded.
  const size_t header = file.find('x', 34) + 1;
  std::string plain, error;
  ASSERT_TRUE(stb::DecodeRecords(file.substr(header), plain, error)) << error;
  const auto& db = target_->Database();
  // This is the area plus the EEPROM frame. For 1 MB that is 193 * 1024 = 197632 bytes.
  ASSERT_EQ(plain.size(), static_cast<size_t>(blocks + 1) * 1024);
  // Compared as bytes: the target's database is unsigned, the decoded text is not.
  EXPECT_TRUE(plain == std::string(db.begin(), db.end()));
  const std::string lines_seen = [&] {
    std::string s;
    for (const auto& l : up.lines_received) s += l + "|";
    return s;
  }();
  // The bad-checksum frames must have drawn at least one rejection line from the PC.
  EXPECT_NE(lines_seen.find("1024DOWN_ERR:"), std::string::npos);

  // Download it to a target holding the same database area size.
  timer_.reset();
  frm_.reset();
  port_.reset();
  TSimConfig down;
  down.transfer = TSimConfig::Transfer::DbDownload;
  down.flash_mb = mb;
  // The download target holds the uploaded database, so database_matches compares the PC's
  // download against it.
  down.database = db;
  Start(down, packed);
  frm_->rdDBtoSTBClick();
  const TSimResult r = Finish();
  EXPECT_TRUE(r.finished) << r.error;
  EXPECT_TRUE(r.database_matches);
  EXPECT_TRUE(r.total_checksum_ok);
  EXPECT_TRUE(ui_.exceptions.empty()) << ui_.exceptions.front();
}

INSTANTIATE_TEST_SUITE_P(FlashSizes, DbBench, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "MB"; });

TEST_F(Bench, AbandonedUploadLeavesTheEarlierPackedFileAsItWas) {
  const std::string image = WriteImage("dump.bin", Payload(3000, 1));
  const std::string packed = Path("dump.zdf");
  const std::vector<uint8_t> earlier = Payload(7777, 99);
  WriteFile(packed, earlier);
  TSimConfig c;
  c.transfer = TSimConfig::Transfer::DbUpload;
  // The target goes silent after 90 blocks and gives up after 3 seconds. The upload is left
  // unfinished and its ".part" file stays in place.
  c.stall_after_blocks = 90;
  c.timeout_seconds = 3;
  Start(c, image);
  frm_->rdDbtoPCClick();
  Finish();
  EXPECT_TRUE(fs::exists(packed + ".part"));
  // The operator gives up: back to Upgrade mode.
  frm_->Guard([this] { frm_->rdUpgradeClick(); });
  EXPECT_FALSE(fs::exists(packed + ".part"));
  const std::string now = ReadFile(packed);
  EXPECT_EQ(now, std::string(earlier.begin(), earlier.end()));
}

}  // namespace
