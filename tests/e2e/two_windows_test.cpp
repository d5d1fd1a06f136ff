// Two windows side by side in one process, on one event loop: each has its
// own folder, image, section of the settings store, and pseudo-terminal
// with a simulated box of its own. In one run both do an upgrade, a database
// upload and a database download, and every file either makes stays in its
// own window's folder.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbfile/packing.h"
#include "main/main_window.h"
#include "platform/event_loop.h"
#include "platform/testing/fakes.h"
#include "platform/testing/pump.h"
#include "serial/serial_port.h"
#include "sim/sim_target.h"
#include "tests/e2e/e2e_files.h"

namespace {

namespace fs = std::filesystem;
using stb::TEndReason;
using stb::TMainFrm;
using stb::sim::TSimConfig;
using stb::sim::TSimTarget;

using stb::e2e::Payload;
using stb::e2e::ReadFile;

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// One window: its folder with its image, its box on its own line, its port
// and its poll timer on the shared loop.
struct Window {
  Window(stb::IEventLoop& loop, stb::ISettingsStore& store, int index) : index(index) {
    char tmpl[] = "/tmp/stbupgrade-window-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder = tmpl;
    image = folder + "/box" + std::to_string(index) + ".bin";
    packed = folder + "/box" + std::to_string(index) + ".zdf";
    payload = Payload(3000 + 5000 * static_cast<size_t>(index), 17 + static_cast<uint32_t>(index));
    const auto bytes = stb::sim::MakeImage("STB100", {1, 2, 3}, {0x0A, 0x0B, 0x0C}, {1, 0, 5}, 0, 'C', payload);
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    box = std::make_unique<TSimTarget>(BoxConfig(TSimConfig::Transfer::Upgrade));
    port = stb::CreateSystemSerialPort(loop);
    frm = std::make_unique<TMainFrm>(*port, ui, store);
    frm->FSettingsKey = "window" + std::to_string(index);
    timer = std::make_unique<stb::TTimerBinding>(loop, frm->Timer1);
    frm->OnTransferEnd = [this](const stb::TTransferEnd& end) { ends.push_back(end.reason); };
  }
  ~Window() {
    timer.reset();
    frm.reset();
    port.reset();
    box.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  // The two boxes differ: flash size, frame pieces, database.
  TSimConfig BoxConfig(TSimConfig::Transfer transfer) const {
    TSimConfig c;
    c.transfer = transfer;
    c.flash_mb = 1 + index;
    c.frame_split = index == 0 ? 3 : 2;
    c.seed = 100 + static_cast<uint32_t>(index);
    return c;
  }

  int index;
  std::string folder, image, packed;
  std::vector<uint8_t> payload;
  std::unique_ptr<TSimTarget> box;
  stb::testing::FakeUi ui;
  std::unique_ptr<stb::ISerialPort> port;
  std::unique_ptr<TMainFrm> frm;
  std::unique_ptr<stb::TTimerBinding> timer;
  std::vector<TEndReason> ends;
};

class TwoWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    process_dir = fs::current_path();
    process_files = FilesIn(process_dir.string());
    for (int i = 0; i < 2; ++i) windows.push_back(std::make_unique<Window>(*loop, store, i));
  }
  void TearDown() override {
    windows.clear();
    EXPECT_EQ(fs::current_path(), process_dir);
    EXPECT_EQ(FilesIn(process_dir.string()), process_files) << "a window made a file outside its folder";
  }

  // Runs the loop until both boxes have ended their run and both windows
  // have seen the end of their transfer; after a box's flash write, until
  // each window has also seen the box start its own software and closed
  // its port, so that nothing of this run reaches the next.
  void RunBoth(size_t ends_each, bool box_restarts) {
    EXPECT_TRUE(stb::testing::PumpUntil(*loop, [&] {
      for (const auto& w : windows)
        if (!w->box->Done() || w->ends.size() < ends_each || (box_restarts && w->port->IsOpen())) return false;
      return true;
    }, 120000));
    for (const auto& w : windows) {
      SCOPED_TRACE("window " + std::to_string(w->index));
      EXPECT_TRUE(w->box->Result().finished) << w->box->Result().error;
      EXPECT_TRUE(w->ui.exceptions.empty()) << w->ui.exceptions.front();
    }
  }

  std::unique_ptr<stb::IEventLoop> loop = stb::CreateSystemEventLoop();
  stb::testing::MemorySettingsStore store;
  std::vector<std::unique_ptr<Window>> windows;
  fs::path process_dir;
  std::set<std::string> process_files;
};

TEST_F(TwoWindows, EachRunsItsTransfersWithItsFilesInItsOwnFolder) {
  for (auto& w : windows) {
    store.keys[w->frm->FSettingsKey] = {
        {"FileName", w->image}, {"ComPort", w->box->SlavePath()}, {"PortIndex", "0"}};
    w->box->Start();
    w->frm->Create();
    ASSERT_TRUE(w->port->IsOpen()) << w->frm->Memo2.Lines().back();
    EXPECT_EQ(w->frm->FCurrentDir, w->folder + "/");
  }

  // An upgrade in both.
  RunBoth(1, true);
  for (auto& w : windows) {
    SCOPED_TRACE("window " + std::to_string(w->index));
    std::vector<uint8_t> served = w->payload;
    served.resize((served.size() + 4095) / 4096 * 4096, 0);
    EXPECT_EQ(w->box->Result().image, served);
    EXPECT_EQ(w->ends, std::vector<TEndReason>{TEndReason::UpgradeDone});
  }

  // A database upload in both: each packed file is named after its window's
  // image, in its window's folder.
  for (auto& w : windows) {
    w->box->Start(w->BoxConfig(TSimConfig::Transfer::DbUpload));
    w->frm->Guard([&] { w->frm->rdDbtoPCClick(); });
  }
  RunBoth(2, false);
  for (auto& w : windows) {
    SCOPED_TRACE("window " + std::to_string(w->index));
    EXPECT_EQ(w->ends.back(), TEndReason::DbUploadDone);
    EXPECT_EQ(w->ui.messages, std::vector<std::string>{"DB upload finished !"});
    EXPECT_EQ(w->frm->FFileName, w->packed);
    const std::string file = ReadFile(w->packed);
    std::string plain, error;
    ASSERT_TRUE(stb::DecodeRecords(file.substr(file.find('x', 34) + 1), plain, error)) << error;
    const auto& db = w->box->Database();
    EXPECT_EQ(plain.size(), static_cast<size_t>(w->index == 0 ? 193 : 257) * 1024);
    EXPECT_TRUE(plain == std::string(db.begin(), db.end()));
  }

  // A database download in both, of the file each has just stored, to a box
  // holding the same database area: each decodes into its own folder.
  for (auto& w : windows) {
    TSimConfig down = w->BoxConfig(TSimConfig::Transfer::DbDownload);
    down.database = w->box->Database();
    w->box->Start(down);
    w->frm->Guard([&] { w->frm->rdDBtoSTBClick(); });
  }
  RunBoth(3, true);
  for (auto& w : windows) {
    SCOPED_TRACE("window " + std::to_string(w->index));
    EXPECT_TRUE(w->box->Result().database_matches);
    EXPECT_TRUE(w->box->Result().total_checksum_ok);
    EXPECT_EQ(w->ends.back(), TEndReason::UpgradeDone);
    const auto& db = w->box->Database();
    EXPECT_TRUE(ReadFile(w->folder + "/" + stb::kTempDecodedName) == std::string(db.begin(), db.end()));
    const std::string base = "box" + std::to_string(w->index);
    EXPECT_EQ(FilesIn(w->folder), (std::set<std::string>{base + ".bin", base + ".zdf", stb::kTempDecodedName}));
    // Each window kept its settings in its own section.
    w->frm->Close();
    EXPECT_EQ(store.keys[w->frm->FSettingsKey].at("FileName"), w->packed);
  }
  EXPECT_EQ(store.keys.size(), 2u);
}

}  // namespace
