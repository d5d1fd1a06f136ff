// The database upload on the fake port: the PC asks for each block of the
// target's database area and its EEPROM frame, checks each raw frame and
// stores it in a packed file; and the download of such a file in mode 3.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>

#include "dbfile/packing.h"
#include "file_size_limit.h"
#include "platform/testing/failing_stream.h"
#include "test_support.h"

namespace stb::testing {
namespace {

namespace fs = std::filesystem;

uint8_t Sum(const std::string& data) {
  uint8_t s = 0;
  for (char c : data) s = static_cast<uint8_t>(s + static_cast<uint8_t>(c));
  return s;
}

// A frame as the target sends it: the data and its checksum (spoilt by delta).
std::string Frame(const std::string& data, int delta = 0) {
  return data + static_cast<char>(static_cast<uint8_t>(Sum(data) + delta));
}

std::string Num(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d", n);
  return b;
}

// Blocks of several shapes, so that the stored records differ in kind.
std::string BlockData(int i) {
  switch (i % 4) {
    case 0:
      return Bytes(1024, static_cast<uint32_t>(i + 1));
    case 1:
      return std::string(1024, static_cast<char>(i));
    case 2:
      return "\xAA" + std::string(3, '\0') + std::string(1020, static_cast<char>(i));
    default: {
      std::string s;
      for (int k = 0; k < 512; ++k) s += std::string(2, static_cast<char>(k % 2 ? 0xAA : i));
      return s;
    }
  }
}

const std::string kHeader = "ZELT0102030A0B0C0100050000000768SSTB100x";

class DbUpload : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    image = *dir / "stb_v1.2.bin";
    packed = *dir / "stb_v1.zdf";
    WriteFile(image, MakeImage("STB100", Bytes(4096)));
    StartWith(image);
    ASSERT_TRUE(port.IsOpen()) << LogText();
    port.ClearSent();
  }

  // Sends "ack" and every frame of an upload of the given blocks.
  void Upload(const std::vector<std::string>& blocks, const std::string& eeprom) {
    Receive("ack\n");
    for (const auto& b : blocks) Receive(Frame(b));
    Receive(Frame(eeprom));
  }

  static std::vector<std::string> Blocks(int n, int salt = 0) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(BlockData(i + salt));
    return v;
  }

  // The decoded records of a packed file (or "damaged: ..." when they fail).
  static std::string Decoded(const std::string& path, size_t header_length = kHeader.size()) {
    return DecodedBytes(ReadFile(path), header_length);
  }
  // The decoded records of the upload's file while the window writes it.
  std::string DecodedPart() const {
    return DecodedBytes(HeldFileContent(frm->FDbStream.get(), packed + ".part"));
  }
  static std::string DecodedBytes(const std::string& file, size_t header_length = kHeader.size()) {
    if (file.size() < header_length) return "short";
    std::string plain, error;
    if (!DecodeRecords(file.substr(header_length), plain, error)) return "damaged: " + error;
    return plain;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir->Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string image, packed;
};

TEST_F(DbUpload, AckStartsTheUploadInEveryTransferMode) {
  const struct {
    const char* name;
    void (TMainFrm::*command)();
    TTransferMode mode;
  } modes[] = {{"upgrade", &TMainFrm::rdUpgradeClick, TTransferMode::Upgrade},
               {"upload", &TMainFrm::rdDbtoPCClick, TTransferMode::DbUpload},
               {"download", &TMainFrm::rdDBtoSTBClick, TTransferMode::DbDownload}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    (frm.get()->*m.command)();
    ASSERT_EQ(frm->FTransferMode, m.mode);
    frm->FStartBlock = 0;  // the area is selected afresh by the upload
    port.ClearSent();
    Receive("ack\n");
    EXPECT_EQ(Log().back(), "ack");
    EXPECT_EQ(port.sends, (std::vector<std::string>{"REQUEST_DOWNLOAD", "\n", "REQUEST_1024DOWN:", "0768", "\n"}));
    EXPECT_TRUE(frm->FRawDbMode);
    EXPECT_EQ(frm->FStartBlock, 768);
    EXPECT_EQ(HeldFileContent(frm->FDbStream.get(), packed + ".part"), kHeader);
    EXPECT_FALSE(FileExists(packed));
    frm->RestartUpgradeMode();
  }
  EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());
}

TEST_F(DbUpload, WholeOneMegabyteUpload) {
  frm->rdDbtoPCClick();
  ReceiveLines({"ACK"});  // the handshake disables the operator's commands
  ASSERT_FALSE(frm->bbExit.Enabled());
  Receive("ack\n");

  std::string all;
  uint8_t total = 0;
  for (int i = 0; i < 192; ++i) {
    const std::string data = BlockData(i);
    all += data;
    total = static_cast<uint8_t>(total + Sum(data));
    port.ClearSent();
    Receive(Frame(data));
    const int block = 768 + i;
    const std::string expected =
        i < 191 ? "1024DOWN_SUCCESS:" + Num(block) + "\nREQUEST_1024DOWN:" + Num(block + 1) + "\n"
                : "1024DOWN_SUCCESS:0959\nREQUEST_TOTALCRC\nDOWN_SUCCESS\nREQUEST_E2PROM\n";
    ASSERT_EQ(port.Sent(), expected);
    if (i == 0) {
      EXPECT_EQ(frm->pb1.Position(), 1);  // 200 / 193
    }
    if (i == 191) {
      EXPECT_EQ(frm->pb1.Position(), 100);  // 193 / 193, before the EEPROM frame
    }
  }
  EXPECT_EQ(frm->FTotalSum, total);
  EXPECT_TRUE(frm->FEepromPhase);
  EXPECT_FALSE(FileExists(packed));

  const std::string eeprom = Bytes(1024, 99);
  all += eeprom;
  bool checked_in_box = false;
  ui.on_message = [&](const std::string&) {
    // While the box is up the file is stored, logged and selected, and the
    // commands are still disabled.
    EXPECT_EQ(Decoded(packed), all);
    EXPECT_EQ(frm->FFileName, packed);
    EXPECT_EQ(frm->edFileName.Text(), packed);
    ASSERT_GE(Log().size(), 2u);
    EXPECT_EQ(Log()[Log().size() - 2], "DB saved on");
    EXPECT_EQ(Log().back(), "\"" + packed + "\"");
    EXPECT_EQ(frm->pb1.Position(), 100);
    EXPECT_FALSE(frm->bbExit.Enabled());
    checked_in_box = true;
  };
  port.ClearSent();
  Receive(Frame(eeprom));
  EXPECT_EQ(port.Sent(), "E2PROMDOWN_SUCCESS\n");
  EXPECT_TRUE(checked_in_box);
  EXPECT_EQ(ui.messages, std::vector<std::string>{"DB upload finished !"});
  EXPECT_TRUE(frm->bbExit.Enabled());
  EXPECT_TRUE(frm->cbPort.Enabled());
  EXPECT_TRUE(frm->bbFileOpen.Enabled());
  EXPECT_EQ(frm->FTotalSum, total);  // the EEPROM frame is not counted

  const std::string file = ReadFile(packed);
  EXPECT_EQ(file.substr(0, kHeader.size()), kHeader);
  EXPECT_EQ(Decoded(packed).size(), 193u * 1024);
  EXPECT_EQ(Files(), (std::vector<std::string>{"stb_v1.2.bin", "stb_v1.zdf"}));
  EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());

  // The stored file downloads in mode 3 as the same blocks.
  frm->rdDBtoSTBClick();
  port.ClearSent();
  Receive("REQUEST_DOWNLOAD\n");
  for (int k = 0; k < 193; ++k) {
    port.ClearSent();
    Receive("REQUEST_1024DOWN\n");
    const std::string block = all.substr(static_cast<size_t>(k) * 1024, 1024);
    ASSERT_EQ(port.Sent(), Frame(block)) << "block " << k;
    Receive("1024DOWN_SUCCESS\n");
  }
}

TEST_F(DbUpload, TwoMegabyteTarget) {
  std::string info(33, '\0');
  info[4] = 0x21;
  Receive("BL_FLASH_INFO\n" + info);
  ASSERT_TRUE(Logged("Target 2M Flash.")) << LogText();
  port.ClearSent();
  Receive("ack\n");
  EXPECT_EQ(port.sends, (std::vector<std::string>{"REQUEST_DOWNLOAD", "\n", "REQUEST_1024DOWN:", "1024", "\n"}));
  const auto blocks = Blocks(256);
  for (int i = 0; i < 256; ++i) {
    port.ClearSent();
    Receive(Frame(blocks[static_cast<size_t>(i)]));
    if (i < 255) {
      ASSERT_EQ(port.Sent(), "1024DOWN_SUCCESS:" + Num(1024 + i) + "\nREQUEST_1024DOWN:" + Num(1025 + i) + "\n");
    }
  }
  EXPECT_EQ(port.Sent(), "1024DOWN_SUCCESS:1279\nREQUEST_TOTALCRC\nDOWN_SUCCESS\nREQUEST_E2PROM\n");
  Receive(Frame(std::string(1024, '\x5A')));
  const std::string file = ReadFile(packed);
  EXPECT_EQ(file.substr(0, 32), "ZELT0102030A0B0C0100050000001024");
  std::string all;
  for (const auto& b : blocks) all += b;
  EXPECT_EQ(Decoded(packed), all + std::string(1024, '\x5A'));
  EXPECT_EQ(Decoded(packed).size(), 257u * 1024);
}

TEST_F(DbUpload, BadBlockFramesAreAskedForAgain) {
  Receive("ack\n");
  const size_t log_size = Log().size();
  const std::string b0 = BlockData(0), b1 = BlockData(2);
  port.ClearSent();
  Receive(Frame(b0, 1));
  EXPECT_EQ(port.Sent(), "1024DOWN_ERR:0768\nREQUEST_1024DOWN:0768\n");
  EXPECT_EQ(HeldFileContent(frm->FDbStream.get(), packed + ".part"), kHeader);
  port.ClearSent();
  Receive(Frame(b0));
  EXPECT_EQ(port.Sent(), "1024DOWN_SUCCESS:0768\nREQUEST_1024DOWN:0769\n");
  for (int retry = 0; retry < 3; ++retry) {
    port.ClearSent();
    Receive(Frame(b1, -1));
    EXPECT_EQ(port.Sent(), "1024DOWN_ERR:0769\nREQUEST_1024DOWN:0769\n");
  }
  port.ClearSent();
  Receive(Frame(b1));
  EXPECT_EQ(port.Sent(), "1024DOWN_SUCCESS:0769\nREQUEST_1024DOWN:0770\n");
  EXPECT_EQ(Log().size(), log_size);  // retries leave no log line
  EXPECT_EQ(frm->FTotalSum, static_cast<uint8_t>(Sum(b0) + Sum(b1)));
  EXPECT_EQ(DecodedBytes(HeldFileContent(frm->FDbStream.get(), packed + ".part")), b0 + b1);
}

TEST_F(DbUpload, BadEepromFrameIsAnsweredAndTheNextOneJudgedAfresh) {
  const auto blocks = Blocks(192);
  Receive("ack\n");
  for (const auto& b : blocks) Receive(Frame(b));
  const std::string eeprom = Bytes(1024, 5);
  for (int delta : {1, 128}) {
    port.ClearSent();
    Receive(Frame(eeprom, delta));
    EXPECT_EQ(port.Sent(), "E2PROMDOWN_ERROR\n");
  }
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_FALSE(FileExists(packed));
  port.ClearSent();
  Receive(Frame(eeprom));
  EXPECT_EQ(port.Sent(), "E2PROMDOWN_SUCCESS\n");
  std::string all;
  for (const auto& b : blocks) all += b;
  EXPECT_EQ(Decoded(packed), all + eeprom);
}

// One frame delivered in pieces: each entry is a receive event; max_read
// splits the reads within an event.
struct Split {
  const char* name;
  std::vector<size_t> events;  // sizes; their sum may pass 1025 (extra bytes)
  int32_t max_read;
};

void PrintTo(const Split& split, std::ostream* os) { *os << split.name; }

class DbUploadSplit : public DbUpload, public ::testing::WithParamInterface<Split> {};

TEST_P(DbUploadSplit, FrameIsJudgedByItsDataAndChecksum) {
  const Split& split = GetParam();
  // Data whose first byte is not 0 and whose byte 1000 is not its checksum,
  // so a frame judged by the wrong bytes gets the wrong verdict.
  const std::string data = Bytes(1024, 11);
  ASSERT_NE(data[0], '\0');
  ASSERT_NE(static_cast<uint8_t>(data[1000]), Sum(data));
  for (int delta : {0, 1}) {
    SCOPED_TRACE(delta ? "bad checksum" : "good checksum");
    frm->RestartUpgradeMode();
    Receive("ack\n");
    const std::string bytes = Frame(data, delta) + "\x11\x22\x33\x44";
    port.max_read = split.max_read;
    port.ClearSent();
    size_t at = 0;
    for (size_t n : split.events) {
      Receive(bytes.substr(at, n));
      at += n;
      if (at < 1025) {
        EXPECT_EQ(port.Sent(), "") << "answered after " << at << " bytes";
      }
    }
    port.max_read = 1 << 30;
    if (delta == 0) {
      EXPECT_EQ(port.Sent(), "1024DOWN_SUCCESS:0768\nREQUEST_1024DOWN:0769\n");
      EXPECT_EQ(DecodedPart(), data);
    } else {
      EXPECT_EQ(port.Sent(), "1024DOWN_ERR:0768\nREQUEST_1024DOWN:0768\n");
    }
    // Nothing of this frame is left over for the next one.
    const std::string next = BlockData(1);
    port.ClearSent();
    Receive(Frame(next));
    EXPECT_EQ(port.Sent(), delta == 0 ? "1024DOWN_SUCCESS:0769\nREQUEST_1024DOWN:0770\n"
                                      : "1024DOWN_SUCCESS:0768\nREQUEST_1024DOWN:0769\n");
    EXPECT_EQ(DecodedPart(), delta == 0 ? data + next : next);
  }
}

std::vector<size_t> OneByteEvents() { return std::vector<size_t>(1025, 1); }

INSTANTIATE_TEST_SUITE_P(
    Splits, DbUploadSplit,
    ::testing::Values(Split{"OneByteEvents", OneByteEvents(), 1 << 30},
                      Split{"OneByteReadsInOneEvent", {1025}, 1},
                      Split{"ThousandThenTwentyFourThenChecksumAlone", {1000, 24, 1}, 1 << 30},
                      Split{"ThousandThenTwentyFive", {1000, 25}, 1 << 30},
                      Split{"WholeInOneRead", {1025}, 1 << 30},
                      Split{"ChecksumWithTheLastDataBytes", {1020, 5}, 1 << 30},
                      Split{"ReadsOfSevenOverTwoEvents", {600, 425}, 7},
                      Split{"ExtraBytesAfterTheChecksumInTheSameRead", {1000, 29}, 1 << 30},
                      Split{"ExtraBytesInALaterReadOfTheEvent", {1029}, 1 << 30},
                      Split{"ExtraBytesInReadsOfSeven", {1029}, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbUpload, PackedFileName) {
  const struct {
    std::string selected, name;
  } cases[] = {
      {"/img/stb_v1.2.bin", "/img/stb_v1.zdf"},
      {"dump", "dump.zdf"},
      {"/img/.hidden", "/img/.zdf"},
      {"", "~temp_db.zdf"},
      {"/img/  stb .bin  ", "/img/stb.zdf"},
      {"/img/\tdump \r", "/img/dump.zdf"},
      {"/img/v1.2/stb", "/img/v1.2/stb.zdf"},
      {"C:\\img\\stb_v1.2.bin", "C:\\img\\stb_v1.zdf"},
      {"C:stb.bin", "C:stb.zdf"},
      {"/img\\sub/a.b.c", "/img\\sub/a.zdf"},
      {"a/b\\c:d.e", "a/b\\c:d.zdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(frm->DbFileNameFor(c.selected), c.name) << "selected: " << c.selected;
}

TEST_F(DbUpload, PackedFileLandsWhereItsNameSays) {
  fs::create_directory(*dir / "sub");
  const struct {
    std::string selected, stored;
  } cases[] = {
      {"", *dir / "~temp_db.zdf"},  // the current directory
      {*dir / "sub/.hidden", *dir / "sub/.zdf"},
      {*dir / "sub/dump", *dir / "sub/dump.zdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    frm->FFileName = c.selected;
    const auto blocks = Blocks(192, 1);
    Upload(blocks, std::string(1024, '\x01'));
    std::string all;
    for (const auto& b : blocks) all += b;
    EXPECT_EQ(Decoded(c.stored), all + std::string(1024, '\x01'));
    EXPECT_FALSE(FileExists(c.stored + ".part"));
    EXPECT_EQ(frm->FFileName, c.stored == *dir / "~temp_db.zdf" ? "~temp_db.zdf" : c.stored);
    frm->RestartUpgradeMode();
  }
  EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());
}

// The operator may choose a file (which changes the window's current
// directory) while an upload runs; the packed file still lands where the
// upload began, and its folder is the window's again once it is stored.
TEST_F(DbUpload, ChangingTheFolderMidwayKeepsTheFileWhereTheUploadBegan) {
  fs::create_directory(*dir / "elsewhere");
  frm->FFileName = "";
  const auto blocks = Blocks(192, 2);
  Receive("ack\n");
  for (size_t i = 0; i < 100; ++i) Receive(Frame(blocks[i]));
  frm->FCurrentDir = *dir / "elsewhere/";
  for (size_t i = 100; i < blocks.size(); ++i) Receive(Frame(blocks[i]));
  Receive(Frame(std::string(1024, '\x02')));
  EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());
  EXPECT_EQ(ui.messages, std::vector<std::string>{"DB upload finished !"});
  std::string all;
  for (const auto& b : blocks) all += b;
  EXPECT_EQ(Decoded(*dir / "~temp_db.zdf"), all + std::string(1024, '\x02'));
  EXPECT_TRUE(fs::is_empty(*dir / "elsewhere"));
  EXPECT_FALSE(FileExists(*dir / "~temp_db.zdf.part"));
  EXPECT_EQ(frm->FFileName, "~temp_db.zdf");
  EXPECT_TRUE(SamePath(frm->FCurrentDir, dir->Path()));
  EXPECT_EQ(frm->InCurrentDir(frm->FFileName), *dir / "~temp_db.zdf");
}

// A frontend's naming policy chooses each upload's file; two uploads in a
// row land in two files, and the window's own rule is left as it was.
TEST_F(DbUpload, NamingPolicyGivesEachUploadItsOwnFile) {
  int n = 0;
  std::vector<std::string> asked;
  frm->DbUploadName = [&](const std::string& selected) {
    asked.push_back(selected);
    return *dir / ("box" + std::to_string(++n) + ".zdf");
  };
  for (int salt : {3, 4}) {
    frm->FFileName = image;
    Upload(Blocks(192, salt), std::string(1024, static_cast<char>(salt)));
    frm->RestartUpgradeMode();
  }
  EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());
  EXPECT_EQ(asked, (std::vector<std::string>{image, image}));
  for (int salt : {3, 4}) {
    std::string all;
    for (const auto& b : Blocks(192, salt)) all += b;
    EXPECT_EQ(Decoded(*dir / ("box" + std::to_string(salt - 2) + ".zdf")), all + std::string(1024, static_cast<char>(salt)));
  }
  EXPECT_FALSE(FileExists(packed));
  EXPECT_EQ(frm->DbFileNameFor(image), packed);
}

// The operator may load another file while an upload runs (no "ACK"
// disabled the commands): the upload still reads its whole area.
TEST_F(DbUpload, LoadingAFileMidwayKeepsTheUploadsArea) {
  WriteFile(*dir / "small.bin", MakeImage("STB100", Bytes(100), 'C', "0000000016"));
  const auto blocks = Blocks(192, 4);
  Receive("ack\n");
  for (size_t i = 0; i < 10; ++i) Receive(Frame(blocks[i]));
  ui.dialog_answers = {*dir / "small.bin"};
  frm->bbFileOpen.Click();
  ASSERT_EQ(frm->FBlockCount, 4);
  port.ClearSent();
  Receive(Frame(blocks[10]));
  EXPECT_EQ(port.Sent(), "1024DOWN_SUCCESS:0778\nREQUEST_1024DOWN:0779\n");
  EXPECT_EQ(frm->pb1.Position(), 6);  // 12 / 193
  for (size_t i = 11; i < blocks.size(); ++i) Receive(Frame(blocks[i]));
  Receive(Frame(BlockData(2)));
  std::string all;
  for (const auto& b : blocks) all += b;
  EXPECT_EQ(Decoded(packed), all + BlockData(2));
  EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());
}

TEST_F(DbUpload, FinishedUploadDropsWhatFollows) {
  const auto blocks = Blocks(192);
  // A frame that arrives while the box is up is dropped too.
  bool in_box = false;
  ui.on_message = [&](const std::string&) {
    in_box = true;
    port.ClearSent();
    Receive(Frame(BlockData(0)));
  };
  Upload(blocks, BlockData(3));
  ASSERT_TRUE(in_box);
  EXPECT_EQ(port.Sent(), "");
  const std::string stored = ReadFile(packed);
  const auto log = Log();
  ui.on_message = nullptr;

  for (const std::string& bytes : {Frame(BlockData(5)), std::string("ack\n"), std::string("REQUEST_MODE\n"),
                                   std::string("x"), Frame(BlockData(6), 1)}) {
    Receive(bytes);
  }
  EXPECT_EQ(port.Sent(), "");
  EXPECT_EQ(ReadFile(packed), stored);
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(ui.messages.size(), 1u);
  EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());
  EXPECT_EQ(Files(), (std::vector<std::string>{"stb_v1.2.bin", "stb_v1.zdf"}));

  // Leaving the finished state keeps the stored file; lines are read again.
  frm->RestartUpgradeMode();
  EXPECT_EQ(ReadFile(packed), stored);
  port.ClearSent();
  Receive("REQUEST_MODE\n");
  EXPECT_EQ(port.Sent(), "PC___");
}

TEST_F(DbUpload, AbandonedUploadLeavesTheEarlierFile) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<TMainFrm>&)> abandon;
  } ways[] = {
      {"RestartUpgradeMode", [](std::unique_ptr<TMainFrm>& f) { f->RestartUpgradeMode(); }},
      {"mode command to upgrade", [](std::unique_ptr<TMainFrm>& f) { f->rdUpgradeClick(); }},
      {"mode command to download", [](std::unique_ptr<TMainFrm>& f) { f->rdDBtoSTBClick(); }},
      {"new ack", [](std::unique_ptr<TMainFrm>& f) { f->HandleTargetMessage("ack", ""); }},
      {"closing the window", [](std::unique_ptr<TMainFrm>& f) { f->Close(); }},
      {"destroying the window", [](std::unique_ptr<TMainFrm>& f) { f.reset(); }},
  };
  const std::string earlier = "an earlier packed file";
  for (const auto& way : ways) {
    for (int blocks : {3, 192}) {  // in the block phase, in the EEPROM phase
      SCOPED_TRACE(std::string(way.name) + " after " + std::to_string(blocks) + " blocks");
      port.ClosePort();
      MakeForm("ZELT");
      StartWith(image);
      WriteFile(packed, earlier);
      frm->rdDbtoPCClick();
      Receive("ack\n");
      for (int i = 0; i < blocks; ++i) Receive(Frame(BlockData(i)));
      Receive(BlockData(7).substr(0, 500));  // a frame cut short
      ASSERT_TRUE(FileExists(packed + ".part"));
      way.abandon(frm);
      EXPECT_EQ(ReadFile(packed), earlier);
      if (std::string(way.name) == "new ack") {
        // The new upload starts its own file from the header.
        EXPECT_EQ(HeldFileContent(frm->FDbStream.get(), packed + ".part"), kHeader);
        frm->RestartUpgradeMode();
      }
      EXPECT_FALSE(FileExists(packed + ".part"));
      EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());
    }
  }
}

TEST_F(DbUpload, PackedFileThatCannotBeCreated) {
  WriteFile(*dir / "plain.txt", "not a folder");
  const struct {
    const char* name;
    std::string selected, packed_name;
  } cases[] = {
      {"folder missing", *dir / "nope/stb.bin", *dir / "nope/stb.zdf"},
      {"path through a file", *dir / "plain.txt/stb.bin", *dir / "plain.txt/stb.zdf"},
      // A folder where nobody may make a file, not even the superuser.
      {"folder not writable", "/proc/stb.bin", "/proc/stb.zdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.exceptions.clear();
    frm->FFileName = c.selected;
    port.ClearSent();
    Receive("ack\n");
    EXPECT_EQ(ui.exceptions, std::vector<std::string>{"Cannot create file " + c.packed_name});
    EXPECT_EQ(port.sends, (std::vector<std::string>{"REQUEST_DOWNLOAD", "\n"}));
    EXPECT_FALSE(frm->FRawDbMode);
    // What the target sends next is read as lines, not stored or answered.
    port.ClearSent();
    Receive(Frame(std::string(1024, '\0')));
    Receive(Frame(BlockData(1)));
    EXPECT_EQ(port.Sent(), "");
    EXPECT_EQ(Files(), (std::vector<std::string>{"plain.txt", "stb_v1.2.bin"}));
    frm->RestartUpgradeMode();
  }
}

TEST_F(DbUpload, SecondUploadInTheSameRunStartsFresh) {
  // The first upload is left in the middle of a frame.
  Receive("ack\n");
  Receive(Frame(BlockData(0)));
  Receive(BlockData(1).substr(0, 700));
  frm->RestartUpgradeMode();

  const auto first = Blocks(192, 2);
  Upload(first, BlockData(0));
  std::string all;
  for (const auto& b : first) all += b;
  EXPECT_EQ(Decoded(packed), all + BlockData(0));
  ASSERT_EQ(frm->FFileName, packed);

  // Another upload without another selection replaces the packed file.
  frm->RestartUpgradeMode();
  port.ClearSent();
  Receive("ack\n");
  EXPECT_EQ(port.Sent(), "REQUEST_DOWNLOAD\nREQUEST_1024DOWN:0768\n");
  const auto second = Blocks(192, 3);
  port.ClearSent();
  Receive(Frame(second[0]));
  EXPECT_EQ(port.Sent(), "1024DOWN_SUCCESS:0768\nREQUEST_1024DOWN:0769\n");
  EXPECT_EQ(frm->pb1.Position(), 1);
  for (size_t i = 1; i < second.size(); ++i) Receive(Frame(second[i]));
  port.ClearSent();
  Receive(Frame(BlockData(1)));
  EXPECT_EQ(port.Sent(), "E2PROMDOWN_SUCCESS\n");
  all.clear();
  for (const auto& b : second) all += b;
  EXPECT_EQ(Decoded(packed), all + BlockData(1));
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"DB upload finished !", "DB upload finished !"}));
  EXPECT_EQ(Files(), (std::vector<std::string>{"stb_v1.2.bin", "stb_v1.zdf"}));
  EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());
}

// ---- Download of a packed file in mode 3.

std::string PackedRecord(const std::string& block) {
  uint8_t record[5 + kRecordDataLimit];
  const int32_t n = PackRecord(reinterpret_cast<const uint8_t*>(block.data()), record);
  return std::string(reinterpret_cast<const char*>(record), static_cast<size_t>(n));
}

// ---- A packed file that cannot be written whole.

// Where a write of the upload fails: the header, a block, the EEPROM frame.
struct WriteFailure {
  const char* name;
  int failing_write;        // the stream double fails this write (from 1)
  int frames_before;        // frames stored before the failing write
};

void PrintTo(const WriteFailure& w, std::ostream* os) { *os << w.name; }

class DbUploadWriteFails : public DbUpload, public ::testing::WithParamInterface<WriteFailure> {
 protected:
  // Starts an upload over an earlier packed file, with ends recorded.
  void Begin() {
    WriteFile(packed, earlier);
    frm->OnTransferEnd = [this](const TTransferEnd& end) { ends.push_back(end); };
    frm->rdDbtoPCClick();
    port.ClearSent();
  }
  // Sends "ack" and then frames until the write of frame `failing` fails:
  // frame -1 is the header (written on "ack"), 0 to 191 the blocks, 192 the
  // EEPROM frame. Returns what the PC sent in answer to the failing event.
  std::string RunUntilTheWriteFails(int failing) {
    Receive("ack\n");
    if (failing < 0) return port.Sent();
    for (int i = 0; i < failing; ++i) Receive(Frame(BlockData(i)));
    port.ClearSent();
    Receive(Frame(BlockData(failing)));
    return port.Sent();
  }
  // The upload failed as a whole: reported once, nothing stored, nothing
  // left behind, and the window can upload again.
  void ExpectFailed(const std::string& reason) {
    const std::string message = "Cannot write file " + packed + ": " + reason;
    EXPECT_EQ(ui.exceptions, std::vector<std::string>{message});
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].reason, TEndReason::ErrorReported);
    EXPECT_EQ(ends[0].detail, message);
    EXPECT_EQ(ReadFile(packed), earlier);
    EXPECT_FALSE(FileExists(packed + ".part"));
    EXPECT_FALSE(Logged("DB saved on")) << LogText();
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_FALSE(frm->FRawDbMode);
    EXPECT_EQ(Files(), (std::vector<std::string>{"stb_v1.2.bin", "stb_v1.zdf"}));

    frm->CreateWriteStream = TMainFrm::NewFileStream;
    frm->RestartUpgradeMode();
    ui.exceptions.clear();
    Upload(Blocks(192), BlockData(5));
    EXPECT_EQ(ui.messages, std::vector<std::string>{"DB upload finished !"});
    EXPECT_EQ(Decoded(packed).size(), 193u * 1024);
    EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());
  }

  const std::string earlier = "an earlier packed file";
  std::vector<TTransferEnd> ends;
};

TEST_P(DbUploadWriteFails, AFailedWriteEndsTheUploadAndKeepsTheEarlierFile) {
  const WriteFailure& w = GetParam();
  Begin();
  frm->CreateWriteStream = FailingWrites(w.failing_write);
  const std::string answer = RunUntilTheWriteFails(w.frames_before);
  // The frame whose record was not written is not acknowledged.
  EXPECT_EQ(answer, w.frames_before < 0 ? "REQUEST_DOWNLOAD\n" : "");
  ExpectFailed(FailingWriteStream::kReason);
}

INSTANTIATE_TEST_SUITE_P(Writes, DbUploadWriteFails,
                         ::testing::Values(WriteFailure{"Header", 1, -1}, WriteFailure{"FirstBlock", 2, 0},
                                           WriteFailure{"BlockMidway", 101, 99}, WriteFailure{"LastBlock", 193, 191},
                                           WriteFailure{"EepromFrame", 194, 192}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same with the process's file-size limit, which the system reports as
// "File too large".
TEST_F(DbUploadWriteFails, TheFileSizeLimitEndsTheUploadAndKeepsTheEarlierFile) {
  if (!FileSizeLimit::kAvailable) GTEST_SKIP() << FileSizeLimit::kMissing;
  const std::string eeprom = BlockData(0);  // the frame after block 191
  // The packed file's size after the header and the first n records.
  auto size_after = [](int n) {
    size_t size = kHeader.size();
    for (int i = 0; i < n; ++i) size += PackedRecord(BlockData(i)).size();
    return size;
  };
  const struct {
    const char* name;
    size_t limit;
    int failing;
  } cases[] = {
      {"header", 20, -1},
      {"block 3", size_after(3) + 10, 3},
      {"EEPROM frame", size_after(192) + 1, 192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui = FakeUi();
    ends.clear();
    frm->FFileName = image;  // the stored upload became the selected file
    Begin();
    {
      FileSizeLimit limit(c.limit);
      RunUntilTheWriteFails(c.failing);
    }
    ExpectFailed(std::strerror(EFBIG));
  }
}

class DbDownload : public FormTest {
 protected:
  // Selects the packed file, switches to mode 3 and sends "REQUEST_DOWNLOAD".
  void StartDownload(const std::string& records) {
    SelectForDownload(records);
    Receive("REQUEST_DOWNLOAD\n");
  }
  void SelectForDownload(const std::string& records) {
    path = *dir / "db.zdf";
    WriteFile(path, MakeImage("STB100", records, 'S', "0000000768"));
    port.ClosePort();  // a new window's start-up sets the port's name
    MakeForm("ZELT");
    StartWith(path);
    ASSERT_TRUE(port.IsOpen()) << LogText();
    frm->rdDBtoSTBClick();
    ui.exceptions.clear();
    port.ClearSent();
  }
  bool DamageLogged() const {
    for (const auto& line : Log())
      if (line.find("\"" + path + "\"") != std::string::npos) return true;
    return false;
  }
  std::string path;
};

TEST_F(DbDownload, ServesTheDecodedBlocks) {
  std::vector<std::string> blocks = {
      std::string(1024, '\0'),
      "\xAA" + std::string(1023, '\xFF'),
      Bytes(1024, 4),
      std::string(1023, '\x01') + "\xAA",
  };
  std::string pairs;
  for (int k = 0; k < 512; ++k) pairs += std::string(2, static_cast<char>(k % 2 ? 0xAA : 0x00));
  blocks.push_back(pairs);
  std::string records, all;
  for (const auto& b : blocks) {
    records += PackedRecord(b);
    all += b;
  }
  StartDownload(records);
  EXPECT_FALSE(DamageLogged()) << LogText();
  EXPECT_EQ(HeldFileContent(frm->FImageStream.get(), kTempDecodedName), all);
  // The packed file is closed again.
  EXPECT_NO_THROW({ TFileStream probe(path, TFileStream::Mode::OpenRead); });
  for (const auto& b : blocks) {
    port.ClearSent();
    Receive("REQUEST_1024DOWN\n");
    ASSERT_EQ(port.Sent(), Frame(b));
    Receive("1024DOWN_SUCCESS\n");
  }
  EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());
}

TEST_F(DbDownload, DamagedFileServesNothing) {
  const std::string good = PackedRecord(Bytes(1024, 9));
  std::string n1023 = {'\xAA', '\xAA', '\xAA', '\x00', '\x03', '\xFF'};
  ApplyPackKey(reinterpret_cast<uint8_t*>(n1023.data()), 6);
  std::string n1025 = {'\xAA', '\xAA', '\xAA', '\x00', '\x04', '\x00', '\x01'};
  ApplyPackKey(reinterpret_cast<uint8_t*>(n1025.data()), 7);
  const struct {
    const char* name;
    std::string records;
  } cases[] = {
      {"cut record", good + good.substr(0, 600)},
      {"bad mark", good + std::string("\0\x01\0", 3) + good.substr(3)},
      {"length 0", good + std::string(5, '\0')},
      {"length 3073", good + std::string("\0\0\0\x0C\x01", 5) + std::string(3073, '\x11')},
      {"decodes to 1023 bytes", good + std::string("\0\0\0\0\x06", 5) + n1023},
      {"decodes to 1025 bytes", good + std::string("\0\0\0\0\x07", 5) + n1025},
      {"trailing garbage", good + "\x01\x02\x03"},
      // Nothing to serve but zero padding, which the target would flash.
      {"no records", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartDownload(c.records);
    EXPECT_TRUE(Logged("DownLoad Start"));
    EXPECT_TRUE(DamageLogged()) << LogText();
    EXPECT_NE(frm->lblLogoName.Caption(), "Downloading...");
    EXPECT_NO_THROW({ TFileStream probe(path, TFileStream::Mode::OpenRead); });
    port.ClearSent();
    Receive("REQUEST_1024DOWN\n");
    Receive("1024DOWN_SUCCESS\n");
    Receive("REQUEST_1024DOWN\n");
    EXPECT_EQ(port.Sent(), "");
    EXPECT_THAT(ui.exceptions, ::testing::IsEmpty());
  }
}

// The decoded file that the download serves must be written whole; one that
// cannot be is reported, removed, and nothing is served from it.
TEST_F(DbDownload, ADecodedFileThatCannotBeWrittenServesNothing) {
  std::string records;
  for (int i = 0; i < 5; ++i) records += PackedRecord(Bytes(1024, static_cast<uint32_t>(i + 7)));
  const std::string decoded = *dir / kTempDecodedName;
  const struct {
    const char* name;
    int failing_write;  // 0: the file-size limit instead
    const char* reason;
  } cases[] = {
      {"first block", 1, FailingWriteStream::kReason},
      {"third block", 3, FailingWriteStream::kReason},
      {"file-size limit", 0, std::strerror(EFBIG)},
  };
  for (const auto& c : cases) {
    if (c.failing_write == 0 && !FileSizeLimit::kAvailable) continue;  // checked where the system has one
    SCOPED_TRACE(c.name);
    SelectForDownload(records);
    std::vector<TTransferEnd> ends;
    frm->OnTransferEnd = [&](const TTransferEnd& end) { ends.push_back(end); };
    WriteFile(decoded, "an earlier decoded file");
    if (c.failing_write > 0) {
      frm->CreateWriteStream = FailingWrites(c.failing_write);
      Receive("REQUEST_DOWNLOAD\n");
    } else {
      FileSizeLimit limit(3000);
      Receive("REQUEST_DOWNLOAD\n");
    }
    const std::string message = "Cannot write file " + decoded + ": " + c.reason;
    EXPECT_EQ(ui.exceptions, std::vector<std::string>{message});
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].reason, TEndReason::ErrorReported);
    EXPECT_FALSE(FileExists(decoded));
    EXPECT_NE(frm->lblLogoName.Caption(), "Downloading...");
    EXPECT_NO_THROW({ TFileStream probe(path, TFileStream::Mode::OpenRead); });
    port.ClearSent();
    Receive("REQUEST_1024DOWN\n");
    Receive("1024DOWN_SUCCESS\n");
    Receive("REQUEST_1024DOWN\n");
    EXPECT_EQ(port.Sent(), "");
  }
}

}  // namespace
}  // namespace stb::testing
