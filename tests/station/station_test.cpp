// The station on fake serial ports and a fake loop: one box after another
// on each port, in every edition; failures, missing ports, the box limit,
// interrupts and database uploads, with the journal and counters they give.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/station.h"
#include "fake_event_loop.h"
#include "platform/errors.h"
#include "test_support.h"

namespace stb::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::FakeSerialPort;

// The version record every test box announces. It matches the STB100 image made in SetUp, so it is
// accepted. The refused cases below change its software field or its model.
const std::string kBox = "01,02,03,STB100,01,00,04,0A,0B,0C";
// Images hold 8 blocks of 1024 bytes, so each upgrade asks for 8 blocks and the journal expects
// "blocks":8.
constexpr int kBlocks = 8;

// A fake port whose device may be missing.
class LinePort : public FakeSerialPort {
 public:
  // Holds a reference to the fixture's set, so removing a device from it later lets the same port
  // open on its next try.
  explicit LinePort(const std::set<std::string>& missing) : missing_(missing) {}
  void OpenPort() override {
    // open_calls is raised only for a refused open, because the increment sits on the right of the
    // && and runs only when the device is listed. The throw carries the message the station
    // reports for a missing port.
    if (missing_.count(DeviceName()) && ++open_calls) throw ESerialError("Cannot open " + DeviceName() + ": No such file or directory");
    FakeSerialPort::OpenPort();
  }

 private:
  const std::set<std::string>& missing_;
};

// Keeps every event line, the last snapshot drawn, and whether Finish ran, for the tests to
// inspect.
class RecordingOutput : public IStationOutput {
 public:
  void Event(const std::string& line) override { events.push_back(line); }
  void Update(const TStationSnapshot& s) override { last = s; }
  void Finish(const TStationSnapshot& s) override {
    last = s;
    finished = true;
  }
  std::vector<std::string> events;
  TStationSnapshot last;
  bool finished = false;
};

class StationTest : public ::testing::Test {
 protected:
  // A fresh scratch folder with two images of the same model and size. The second is made with
  // other header arguments and serves the QUARTZLINE edition.
  void SetUp() override {
    dir = std::make_unique<testing::ScratchDir>();
    image = *dir / "stb.bin";
    testing::WriteFile(image, testing::MakeImage("STB100", testing::Bytes(kBlocks * 1024)));
    testing::WriteFile(*dir / "quartz.bin",
                       testing::MakeImage("STB100", testing::Bytes(kBlocks * 1024), 'C', "0000000000", "QZLQZLQZL1"));
  }
  void TearDown() override {
    // The station goes first, so it is gone before its scratch folder and files are removed.
    station.reset();
    dir.reset();
  }

  // The journal and the per-port folders live in the scratch folder. The silence case waits 7000
  // ms to get past the stall setting given here.
  TStationOptions Options(std::vector<std::string> devices, const std::string& edition = "ZELT") {
    TStationOptions o;
    o.ports = std::move(devices);
    o.file = image;
    o.edition = edition;
    o.journal = *dir / "journal.jsonl";
    o.out_dir = *dir / "ports";
    o.stall = 5;
    return o;
  }
  void Make(const TStationOptions& o) {
    TStationServices services;
    // Every port the station makes is kept in creation order, so ports[i] is the i-th device the
    // station opened or found.
    services.make_port = [this] {
      auto p = std::make_unique<LinePort>(missing);
      ports.push_back(p.get());
      return p;
    };
    // Time comes from the fake loop, so loop.Advance drives every timer of the station.
    services.now = [this] { return loop.Now(); };
    services.list_ports = [this] { return system_ports; };
    station = std::make_unique<TStation>(loop, o, services, output);
    std::string error;
    // Start must succeed. The ASSERT leaves only this helper, so a failed start shows as a test
    // failure at the caller's next step.
    ASSERT_TRUE(station->Start(error)) << error;
  }

  static void Lines(FakeSerialPort& p, const std::vector<std::string>& lines) {
    // Each line gets its '\n', as the box sends it on the serial line.
    for (const auto& l : lines) p.Deliver(l + "\n");
  }
  // A box's upgrade to its end, as the box reports it.
  // Without the announcement: a box that announced itself already.
  static void Upgrade(FakeSerialPort& p, int rejected = 0, bool announce = true) {
    if (announce) Lines(p, {"REQUEST_MODE", "REQUEST_VERSION:" + kBox});
    Lines(p, {"REQUEST_DOWNLOAD", "REQUEST_START_BLOCK", "REQUEST_BLOCK"});
    for (int b = 0; b < kBlocks; ++b) {
      Lines(p, {"REQUEST_1024DOWN"});
      if (b < rejected) Lines(p, {"1024DOWN_ERR:" + std::to_string(b), "REQUEST_1024DOWN"});
      Lines(p, {"1024DOWN_SUCCESS"});
    }
    Lines(p, {"REQUEST_TOTALCRC", "DOWN_SUCCESS", "RAMCRC_SUCCESS", "FLASH_WRITE", "4096FLASH_WRITE",
              "4096FLASH_WRITE", "FLASHCRC_SUCCESS", "UPGRADE_SUCCESS"});
  }
  std::vector<std::string> Journal() const {
    std::vector<std::string> lines;
    std::istringstream in(testing::ReadFile(*dir / "journal.jsonl"));
    // The file is read again on each call, so the count reflects everything appended so far.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The port polls: the poll byte goes out within the next 200 ms.
  bool Polls(size_t i) {
    // Sent bytes are cleared first, so only bytes sent during these 200 ms count as a poll.
    ports[i]->ClearSent();
    loop.Advance(200);
    return ports[i]->IsOpen() && ports[i]->Sent().find('\x1F') != std::string::npos;
  }

  std::unique_ptr<testing::ScratchDir> dir;
  std::string image;
  testing::FakeEventLoop loop;
  RecordingOutput output;
  std::set<std::string> missing;
  std::vector<std::string> system_ports;
  std::vector<LinePort*> ports;
  std::unique_ptr<TStation> station;
};

TEST_F(StationTest, EachPortServesOneBoxAfterAnotherInEveryEdition) {
  for (const char* edition : {"ZELT", "FACTORY", "QUARTZLINE", "VALOTRON"}) {
    SCOPED_TRACE(edition);
    // Each edition starts from a fresh fixture. The old port pointers belong to the destroyed
    // station, so they are dropped.
    TearDown();
    SetUp();
    ports.clear();
    auto o = Options({"/dev/ttyA", "/dev/ttyB"}, edition);
    // image is updated too, so the journal's "file" check matches the file actually served.
    if (std::string(edition) == "QUARTZLINE") o.file = image = *dir / "quartz.bin";
    Make(o);
    ASSERT_TRUE(Polls(0));
    for (int box = 0; box < 2; ++box) {
      Upgrade(*ports[0], box);
      EXPECT_EQ(station->Ports()[0]->Status().state, TPortState::Done);
      // After a box ends, this line from the box returns the port from Done to Waiting, where it
      // polls again.
      Lines(*ports[0], {"NO_ACKNOWLEDGE with PC."});
      EXPECT_TRUE(Polls(0)) << "the port waits for the next box";
      EXPECT_EQ(station->Ports()[0]->Status().state, TPortState::Waiting);
    }
    // The second port was never used and still polls; its done_count stays 0.
    EXPECT_TRUE(Polls(1));
    const auto s = station->Snapshot();
    EXPECT_EQ(s.ended, 2);
    EXPECT_EQ(s.success, 2);
    EXPECT_EQ(s.ports[0].done_count, 2);
    EXPECT_EQ(s.ports[1].done_count, 0);
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_THAT(journal[0], HasSubstr("\"retries\":0"));
    EXPECT_THAT(journal[1], HasSubstr("\"retries\":1"));
    for (const auto& line : journal) {
      EXPECT_THAT(line, HasSubstr("\"port\":\"/dev/ttyA\""));
      EXPECT_THAT(line, HasSubstr("\"record\":\"" + kBox + "\""));
      EXPECT_THAT(line, HasSubstr("\"result\":\"done\",\"reason\":\"upgrade-done\""));
      EXPECT_THAT(line, HasSubstr("\"blocks\":8,"));
      EXPECT_THAT(line, HasSubstr("\"file\":\"" + image + "\""));
    }
    // With no box limit and no timeout the station keeps running after both boxes.
    EXPECT_FALSE(loop.Quitted());
  }
}

// Each case runs on the same port after the previous one and adds one failed line to the journal.
// wait_ms advances the loop only for the silent box, whose stall ends it.
TEST_F(StationTest, FailuresAreRecordedAndThePortWaitsForTheNextBox) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    int wait_ms;
    std::string reason;
  } cases[] = {
      {"newer software", {"REQUEST_MODE", "REQUEST_VERSION:01,02,03,STB100,01,00,09,0A,0B,0C"}, 0, "version-refused"},
      {"other model", {"REQUEST_MODE", "REQUEST_VERSION:01,02,03,STB999,01,00,04,0A,0B,0C"}, 0, "version-refused"},
      {"download", {"REQUEST_MODE", "REQUEST_VERSION:" + kBox, "REQUEST_DOWNLOAD", "RESPONSE_DOWNLOAD_FAIL"}, 0,
       "download-failed"},
      {"flash", {"REQUEST_MODE", "REQUEST_VERSION:" + kBox, "FLASH_WRITE", "BAD CRC : Flash image !!"}, 0,
       "flash-crc-bad"},
      {"silence", {"REQUEST_MODE", "REQUEST_VERSION:" + kBox, "REQUEST_DOWNLOAD"}, 7000, "stalled"},
      {"restart", {"REQUEST_MODE", "REQUEST_VERSION:" + kBox, "REQUEST_MODE"}, 0, "box-restarted"},
  };
  Make(Options({"/dev/ttyA"}));
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines(*ports[0], c.lines);
    loop.Advance(c.wait_ms);
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), ++expected);
    EXPECT_THAT(journal.back(), HasSubstr("\"result\":\"failed\",\"reason\":\"" + c.reason + "\""));
    // REQUEST_MODE in the middle ends the first box as restarted and starts a new box on the same
    // port. Its failed download adds a second line, so the expected count rises twice.
    if (c.reason == "box-restarted") {
      // The new box is on: it ends too, and the port goes on.
      Lines(*ports[0], {"REQUEST_DOWNLOAD", "RESPONSE_DOWNLOAD_FAIL"});
      ++expected;
    }
    EXPECT_TRUE(Polls(0));
  }
  // All of the lines are failures, so the failure counter equals the journal's length.
  EXPECT_EQ(station->Snapshot().failure, static_cast<int>(expected));
  EXPECT_EQ(Journal().size(), expected);
}

TEST_F(StationTest, MissingPortIsTriedAgainAndNeverStopsTheOthers) {
  missing = {"/dev/ttyB"};
  auto o = Options({"/dev/ttyA", "/dev/ttyB"});
  // With a retry of 2, the missing port is tried at start, then at 2000 and 4000 ms: three refused
  // opens within 5000 ms.
  o.retry = 2;
  Make(o);
  EXPECT_EQ(station->Ports()[1]->Status().state, TPortState::Missing);
  EXPECT_THAT(output.events, ::testing::Contains(HasSubstr("/dev/ttyB missing: Cannot open /dev/ttyB: No such file")));
  Upgrade(*ports[0]);
  loop.Advance(5000);
  EXPECT_EQ(ports[1]->open_calls, 3) << "tried at start, then every two seconds";
  missing.clear();
  // The loop is now at 7000 ms, so the retry due at 6000 ms has opened the port.
  loop.Advance(2000);
  EXPECT_EQ(station->Ports()[1]->Status().state, TPortState::Waiting);
  EXPECT_THAT(output.events, ::testing::Contains(HasSubstr("/dev/ttyB found")));
  EXPECT_TRUE(Polls(1));
  Upgrade(*ports[1]);
  EXPECT_EQ(station->Snapshot().success, 2);
  // The failed attempts left one report in the port's log, not one each.
  const std::string log = testing::ReadFile(*dir / "ports/ttyB/port.log");
  size_t count = 0;
  for (size_t at = 0; (at = log.find("/dev/ttyB Disconnected !", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 1u) << log;
}

// System ports are added after the given ones: ttyA then ttyUSB0 make 2. After 2000 ms the list is
// read again, and the new ttyUSB1 becomes the third port.
TEST_F(StationTest, PortsFromTheSystemIncludeAdaptersPluggedInLater) {
  system_ports = {"/dev/ttyUSB0"};
  auto o = Options({"/dev/ttyA"});
  o.ports_from_system = true;
  Make(o);
  ASSERT_EQ(station->Ports().size(), 2u);
  system_ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
  loop.Advance(2000);
  ASSERT_EQ(station->Ports().size(), 3u);
  EXPECT_EQ(station->Ports()[2]->Device(), "/dev/ttyUSB1");
  EXPECT_TRUE(Polls(2));
  Upgrade(*ports[2]);
  EXPECT_EQ(station->Snapshot().success, 1);
  // The new port's folder holds its own copy of the image under the image's file name.
  EXPECT_TRUE(fs::exists(*dir / "ports/ttyUSB1/stb.bin"));
}

TEST_F(StationTest, LineLostDuringATransferFailsTheBoxAndThePortComesBack) {
  Make(Options({"/dev/ttyA"}));
  Lines(*ports[0], {"REQUEST_MODE", "REQUEST_VERSION:" + kBox, "REQUEST_DOWNLOAD"});
  // Closing the port and listing its device as missing plays an unplugged adapter. Within 1000 ms
  // the box fails as line-lost and the port turns Missing; a later retry reopens it.
  ports[0]->ClosePort();  // the adapter went away
  missing = {"/dev/ttyA"};
  loop.Advance(1000);
  ASSERT_EQ(Journal().size(), 1u);
  EXPECT_THAT(Journal()[0], HasSubstr("\"reason\":\"line-lost\""));
  EXPECT_EQ(station->Ports()[0]->Status().state, TPortState::Missing);
  missing.clear();
  loop.Advance(3000);
  EXPECT_TRUE(Polls(0));
  Upgrade(*ports[0]);
  EXPECT_EQ(station->Snapshot().success, 1);
}

TEST_F(StationTest, BoxLimitEndsTheStationOnceItsBoxesHaveEnded) {
  auto o = Options({"/dev/ttyA", "/dev/ttyB", "/dev/ttyC"});
  // Two boxes start, one on A and one on B, so the limit is reached and C stops polling. The
  // station quits only after both boxes have ended. One of them failed, so the status is kFailed.
  o.boxes = 2;
  Make(o);
  Lines(*ports[0], {"REQUEST_MODE", "REQUEST_VERSION:" + kBox});
  Lines(*ports[1], {"REQUEST_MODE"});
  // The limit is reached: the free port stops polling.
  EXPECT_FALSE(Polls(2));
  Upgrade(*ports[0], 0, false);
  loop.Advance(10);
  EXPECT_FALSE(loop.Quitted());
  Lines(*ports[1], {"REQUEST_VERSION:" + kBox, "REQUEST_DOWNLOAD", "RESPONSE_DOWNLOAD_FAIL"});
  loop.Advance(10);
  EXPECT_TRUE(loop.Quitted());
  EXPECT_EQ(loop.Status(), TStation::kFailed);
  EXPECT_TRUE(output.finished);
  EXPECT_EQ(Journal().size(), 2u);
}

TEST_F(StationTest, FirstInterruptWaitsForTheTransfersAndTheSecondEndsAtOnce) {
  Make(Options({"/dev/ttyA", "/dev/ttyB"}));
  Lines(*ports[0], {"REQUEST_MODE", "REQUEST_VERSION:" + kBox});
  // The first interrupt takes no new box but lets the running one finish. Its success gives
  // kAllDone.
  station->Interrupt();
  loop.Advance(10);
  EXPECT_FALSE(loop.Quitted());
  EXPECT_FALSE(Polls(1)) << "a free port takes no further box";
  Upgrade(*ports[0], 0, false);
  loop.Advance(10);
  EXPECT_TRUE(loop.Quitted());
  EXPECT_EQ(loop.Status(), TStation::kAllDone);

  TearDown();
  SetUp();
  ports.clear();
  // A fresh loop, so the quit from the first half does not carry over.
  loop = testing::FakeEventLoop();
  Make(Options({"/dev/ttyA"}));
  Lines(*ports[0], {"REQUEST_MODE", "REQUEST_VERSION:" + kBox, "REQUEST_DOWNLOAD"});
  station->Interrupt();
  // The second interrupt quits at once and records the running box as interrupted.
  station->Interrupt();
  EXPECT_TRUE(loop.Quitted());
  ASSERT_EQ(Journal().size(), 1u);
  EXPECT_THAT(Journal()[0], HasSubstr("\"result\":\"failed\",\"reason\":\"interrupted\""));
}

TEST_F(StationTest, TimeoutEndsTheStation) {
  auto o = Options({"/dev/ttyA"});
  o.boxes = 3;
  // A timeout of 4 ends the station at 4000 ms with kTimedOut, though only one of the 3 boxes
  // allowed has ended.
  o.timeout = 4;
  Make(o);
  Upgrade(*ports[0]);
  loop.Advance(4000);
  EXPECT_TRUE(loop.Quitted());
  EXPECT_EQ(loop.Status(), TStation::kTimedOut);
}

// The box's side of a database upload: flash information, the data area,
// "ack" and every frame with its checksum, then the EEPROM frame.
void Upload(FakeSerialPort& p, char fill) {
  // The flash information is 33 bytes. The comment on the next line gives the block count byte 4
  // stands for.
  std::string info(33, '\x01');
  info[4] = 0x11;  // 1 MB of flash: 192 blocks
  p.Deliver("BL_FLASH_INFO\n" + info + "BL_FLASH_END\n");
  p.Deliver("REQDATA_START_BLOCK\nREQDATA_BLOCK\nack\n");
  // b runs from 0 to 192: 193 frames, each of 1024 bytes and a one-byte sum modulo 256. The
  // journal expects "blocks":193.
  for (int b = 0; b <= 192; ++b) {
    // fill + b % 7 varies the data, so uploads with different fills give different files.
    const std::string data(1024, static_cast<char>(fill + b % 7));
    uint8_t sum = 0;
    for (char c : data) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    p.Deliver(data + std::string(1, static_cast<char>(sum)));
  }
}

TEST_F(StationTest, EachUploadHasAFileOfItsOwnInItsPortsFolder) {
  // /dev/pts/7 gets the folder pts-7, with the slash in its name replaced.
  auto o = Options({"/dev/ttyA", "/dev/pts/7"});
  o.transfer = "db-upload";
  o.file = "";
  Make(o);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(Polls(i)) << i;
      Upload(*ports[i], static_cast<char>('a' + round * 2 + static_cast<int>(i)));
      loop.Advance(10);
    }
  }
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 4u);
  std::set<std::string> files;
  for (const char* folder : {"ttyA", "pts-7"}) {
    for (const auto& e : fs::directory_iterator(*dir / ("ports/" + std::string(folder)))) {
      const std::string name = e.path().filename().string();
      if (name == "port.log") continue;
      // Each upload is named db-<folder>-<8 digits>-<6 digits>-<number>.zdf. The four files must
      // be distinct, so no upload overwrites another.
      EXPECT_THAT(name, ::testing::MatchesRegex(std::string("db-") + folder + "-[0-9]{8}-[0-9]{6}-[0-9]+\\.zdf"));
      files.insert(e.path().string());
    }
  }
  EXPECT_EQ(files.size(), 4u);
  for (const auto& line : journal) {
    EXPECT_THAT(line, HasSubstr("\"reason\":\"db-upload-done\""));
    EXPECT_THAT(line, HasSubstr("\"blocks\":193,"));
    const size_t at = line.find("\"file\":\"" + dir->Path() + "/ports/");
    ASSERT_NE(at, std::string::npos) << line;
    // 8 is the length of "file":" with its quotes, so the substring is the path up to its closing
    // quote.
    const std::string file = line.substr(at + 8, line.find('"', at + 8) - at - 8);
    EXPECT_EQ(files.count(file), 1u) << file;
    // Both device names are 10 characters. For /dev/ttyA the closing quote falls within the 10,
    // which is why the comparison includes it.
    const std::string port = line.substr(line.find("\"port\":\"") + 8, 10);
    EXPECT_THAT(file, HasSubstr(port == "/dev/ttyA\"" ? "/ttyA/" : "/pts-7/"));
  }
}

// Two ports serve the same packed file at once: each decodes it into its own
// folder, so neither finds the other's temporary file in its way.
TEST_F(StationTest, DownloadsOnTwoPortsAtOnceKeepTheirFilesApart) {
  std::string packed;
  {
    // A first station makes a packed file by one upload. Its own journal file keeps the download
    // journal empty.
    auto o = Options({"/dev/ttyA"});
    o.transfer = "db-upload";
    o.journal = *dir / "upload.jsonl";
    Make(o);
    ASSERT_TRUE(Polls(0));
    Upload(*ports[0], 'a');
    for (const auto& e : fs::directory_iterator(*dir / "ports/ttyA"))
      if (e.path().extension() == ".zdf") packed = e.path().string();
    ASSERT_FALSE(packed.empty());
    station.reset();
    ports.clear();
  }
  auto o = Options({"/dev/ttyB", "/dev/ttyC"});
  o.transfer = "db-download";
  o.file = packed;
  Make(o);
  for (size_t i = 0; i < 2; ++i) {
    Lines(*ports[i], {"REQUEST_MODE", "REQUEST_VERSION:" + kBox, "REQUEST_DOWNLOAD"});
    ports[i]->ClearSent();
  }
  for (size_t i = 0; i < 2; ++i) {
    Lines(*ports[i], {"REQUEST_1024DOWN"});
    // Each port answers the block request with 1025 bytes, 1024 of data and one more, each from
    // its own decoded copy.
    EXPECT_EQ(ports[i]->Sent().size(), 1025u) << i;
  }
  // Each port decodes into a temporary file in its own folder, so two downloads of the same file
  // at once never share one.
  for (const char* folder : {"ttyB", "ttyC"}) EXPECT_TRUE(fs::exists(*dir / ("ports/" + std::string(folder) + "/~temp_dsr.zdb")));
  // No box has ended yet, so the download journal holds no line.
  EXPECT_EQ(Journal().size(), 0u) << Journal()[0];
}

}  // namespace
}  // namespace stb::app
