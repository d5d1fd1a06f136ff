// The target's version record and the compatibility check before a download.
#include <gmock/gmock.h>

#include "protocol/version_record.h"
#include "test_support.h"

namespace stb::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(SplitVersionRecord, TenFieldsTrimmedAndCut) {
  struct Row {
    std::string record;
    std::vector<std::string> fields;
  };
  const std::string b150(150, 'b'), c100(100, 'c'), z250(250, 'z');
  const std::vector<Row> rows = {
      {"0A,0B,0C,M100,02,00,0F,03,00,01", {"0A", "0B", "0C", "M100", "02", "00", "0F", "03", "00", "01"}},
      // Codes 0 to 32 are trimmed at both ends, inner blanks and "!" stay.
      {std::string(" 0A\t,\r0B \n,\x01\x1f"
                   "0C") +
           std::string(1, '\0') + ",  M 1 !,02,00,0F,03,00, 01\r\n",
       {"0A", "0B", "0C", "M 1 !", "02", "00", "0F", "03", "00", "01"}},
      {"", {"", "", "", "", "", "", "", "", "", ""}},
      {"abc", {"", "", "", "", "", "", "", "", "", "abc"}},
      // Fewer than nine commas: the missing fields are empty, the text after
      // the last comma lands in field 10.
      {"a,b,c", {"a", "b", "", "", "", "", "", "", "", "c"}},
      {"1,2,3,4,5,6,7,8,9", {"1", "2", "3", "4", "5", "6", "7", "8", "", "9"}},
      // Commas after the ninth stay in field 10.
      {"1,2,3,4,5,6,7,8,9,10,11", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10,11"}},
      {"1,2,3,4,5,6,7,8,9,,", {"1", "2", "3", "4", "5", "6", "7", "8", "9", ","}},
      // The remainder after the first comma is cut to 200 characters.
      {"a," + b150 + "," + c100, {"a", b150, "", "", "", "", "", "", "", std::string(49, 'c')}},
      {z250, {"", "", "", "", "", "", "", "", "", std::string(200, 'z')}},
      {"1,2,3,4,5,6,7,8,9," + z250, {"1", "2", "3", "4", "5", "6", "7", "8", "9", std::string(184, 'z')}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("record \"" + row.record + "\"");
    const TVersionFields f = SplitVersionRecord(row.record);
    EXPECT_THAT(f, ElementsAreArray(row.fields));
  }
}

TEST(HexField, ReadsHexadecimalDigitsOnlyAndUpTo32Bits) {
  const std::pair<const char*, int64_t> rows[] = {
      {"", 0},
      {"FF", 255},
      {"ff", 255},
      {"0F", 15},
      {"100", 256},
      {"1a2B", 6699},
      {"0x01", 0},
      {"$01", 0},
      {"-1", 0},
      {"+1", 0},
      {" 1", 0},
      {"1 ", 0},
      {"1g", 0},
      {"G", 0},
      {"FFFFFFFF", 4294967295},
      {"100000000", 0},
      {"FFFFFFFFF", 0},
      {"0000000000FF", 255},
      {"\xc6"
       "F",
       0},
  };
  for (const auto& [text, value] : rows) EXPECT_EQ(HexField(text), value) << "\"" << text << "\"";
}

class VersionCheck : public FormTest {
 protected:
  // The worked example's image: model M100, hardware 03.00.01, software
  // 02.01.00.
  void Start(const std::string& model = "M100", const std::string& versions =
                                                    "010203"
                                                    "030001"
                                                    "020100") {
    port.ClosePort();
    MakeForm("ZELT");
    image = *dir / "stb.bin";
    WriteFile(image, MakeImage(model, Bytes(3000), 'C', "0000000000", "ZELT", versions));
    StartWith(image);
    ASSERT_TRUE(port.IsOpen()) << LogText();
    // The handshake before the record: polling stopped, controls disabled.
    Receive("REQUEST_MODE\nACK\n");
    ASSERT_FALSE(frm->bbExit.Enabled());
    port.ClearSent();
    seen = Log().size();
  }
  void TypeKeys(const std::string& keys) {
    for (char k : keys) frm->KeyPress(k);
    seen = Log().size();
  }
  // Sends the record; returns the lines it logged.
  std::vector<std::string> Check(const std::string& record) { return Message("REQUEST_VERSION:" + record); }
  std::vector<std::string> Message(const std::string& line) {
    Receive(line + "\r\n");
    std::vector<std::string> lines(Log().begin() + static_cast<std::ptrdiff_t>(seen), Log().end());
    seen = Log().size();
    return lines;
  }
  static std::vector<std::string> Report(const std::string& sw_texts, const std::string& model, const std::string& hw,
                                         const std::string& sw) {
    return {"STB s/w ver" + sw_texts, "-. Model Name       : " + model, "-. Hardware Version : " + hw,
            "-. Software Version : " + sw};
  }
  static std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  std::string image;
  size_t seen = 0;
};

TEST_F(VersionCheck, WorkedExampleIsAccepted) {
  Start();
  EXPECT_EQ(Check("0A,0B,0C,M100,02,00,0F,03,00,01"), Report("02.00.0F", "M100", "03.00.01", "02.00.0F"));
  EXPECT_THAT(port.sends, ElementsAre("ack"));
}

TEST_F(VersionCheck, AcceptedRecords) {
  struct Row {
    const char* why;
    std::string record;
    std::vector<std::string> log;
  };
  const std::vector<std::string> old = {"The set-set-box version indication is old!",
                                        "Start to upgrade without comparing!",
                                        "==================================", ""};
  const std::vector<Row> rows = {
      {"equal versions", "0A,0B,0C,M100,02,01,00,03,00,01", Report("02.01.00", "M100", "03.00.01", "02.01.00")},
      {"blanks and controls trimmed", " 0A , 0B,0C,\tM100\x0b, 02,00,0F ,03,00,01 \x01",
       Report("02.00.0F", "M100", "03.00.01", "02.00.0F")},
      {"upper-case FF is no blank memory", "FF,FF,FF,M100,02,00,0F,03,00,01",
       Report("02.00.0F", "M100", "03.00.01", "02.00.0F")},
      // 1 * 65536 + 0x101 * 256 + 0 packs to 02.01.00: a value above 255
      // carries into the next part.
      {"carry equals the image", "0A,0B,0C,M100,1,101,0,03,00,01", Report("1.101.0", "M100", "03.00.01", "01.101.00")},
      {"old indication 1", "0A,0B,0C,M100,FF,FF,FF,1,09,09",
       Join(old, Report("FF.FF.FF", "M100", "01.09.09", "FF.FF.FF"))},
      {"old indication 01", "0A,0B,0C,M100,FF,FF,FF,01,09,09",
       Join(old, Report("FF.FF.FF", "M100", "01.09.09", "FF.FF.FF"))},
      {"old indication 2", "0A,0B,0C,M100,FF,FF,FF,2,09,09",
       Join(old, Report("FF.FF.FF", "M100", "02.09.09", "FF.FF.FF"))},
      {"old indication 002", "0A,0B,0C,M100,FF,FF,FF,002,09,09",
       Join(old, Report("FF.FF.FF", "M100", "02.09.09", "FF.FF.FF"))},
      {"values above 255 formatted in full", "0A,0B,0C,M100,1a2b,0,100,1,100,abc",
       Join(old, Report("1a2b.0.100", "M100", "01.100.ABC", "1A2B.00.100"))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Start();
    EXPECT_EQ(Check(row.record), row.log);
    EXPECT_THAT(port.sends, ElementsAre("ack"));
    EXPECT_FALSE(frm->bbExit.Enabled());  // the transfer goes on
  }
}

TEST_F(VersionCheck, RefusalLogsUpgradeFailResetsTheTransferAndStaysSilent) {
  struct Row {
    const char* why;
    std::string line;
    std::vector<std::string> log;
  };
  const std::string hw = "Hardware Version Mismatch";
  const std::vector<Row> rows = {
      {"model", "REQUEST_VERSION:0A,0B,0C,M200,02,00,0F,03,00,01", {"Target Model Mismatch : M200"}},
      {"model case", "REQUEST_VERSION:0A,0B,0C,m100,02,00,0F,03,00,01", {"Target Model Mismatch : m100"}},
      {"no record", "REQUEST_VERSION", {"Target Model Mismatch : "}},
      {"model before old indication",
       "REQUEST_VERSION:0A,0B,0C,M999,FF,FF,FF,1,09,09",
       {"Target Model Mismatch : M999"}},
      {"all fields ff", "REQUEST_VERSION:ff,ff,ff,ff,ff,ff,ff,ff,ff,ff", {"Target Model Mismatch : ff"}},
      {"first hardware value", "REQUEST_VERSION:0A,0B,0C,M100,02,00,0F,04,00,01", {hw}},
      {"second hardware value", "REQUEST_VERSION:0A,0B,0C,M100,02,00,0F,03,01,01", {hw}},
      {"third hardware value", "REQUEST_VERSION:0A,0B,0C,M100,02,00,0F,03,00,02", {hw}},
      {"0x01 is compared", "REQUEST_VERSION:0A,0B,0C,M100,02,00,0F,0x01,00,01", {hw}},
      {"eleventh field", "REQUEST_VERSION:0A,0B,0C,M100,02,00,0F,03,00,01,7", {hw}},
      {"software newer", "REQUEST_VERSION:0A,0B,0C,M100,02,01,05,03,00,01", {"02.01.05: Software Version is High"}},
      {"third part alone", "REQUEST_VERSION:0A,0B,0C,M100,02,01,01,03,00,01", {"02.01.01: Software Version is High"}},
      {"carry past the image", "REQUEST_VERSION:0A,0B,0C,M100,1,101,1,03,00,01", {"1.101.1: Software Version is High"}},
      // Values that would wrap in 32 bits and look older than the image.
      {"FFFFFFFF",
       "REQUEST_VERSION:0A,0B,0C,M100,FFFFFFFF,00,00,03,00,01",
       {"FFFFFFFF.00.00: Software Version is High"}},
      {"10000 times 65536",
       "REQUEST_VERSION:0A,0B,0C,M100,10000,0,0,03,00,01",
       {"10000.0.0: Software Version is High"}},
      {"FFFF times 65536 plus",
       "REQUEST_VERSION:0A,0B,0C,M100,FFFF,FFFF,FF,03,00,01",
       {"FFFF.FFFF.FF: Software Version is High"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Start();
    frm->FTotalSum = 7;
    frm->FBlockCounter = 3;
    frm->FFlashInfoCapture = false;
    EXPECT_EQ(Message(row.line), Join(row.log, {"Upgrade Fail"}));
    EXPECT_THAT(port.sends, IsEmpty());
    // ResetTransfer: controls enabled, sums cleared; port open, no polling.
    EXPECT_TRUE(frm->cbPort.Enabled());
    EXPECT_TRUE(frm->bbFileOpen.Enabled());
    EXPECT_TRUE(frm->bbExit.Enabled());
    EXPECT_EQ(frm->FTotalSum, 0);
    EXPECT_EQ(frm->FBlockCounter, 0.0);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_FALSE(frm->Timer1.Running());
  }
}

TEST_F(VersionCheck, BlankMemoryInAnyFieldButTheModelIsAnsweredWithoutComparing) {
  for (size_t field : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 8u, 9u}) {
    SCOPED_TRACE("field " + std::to_string(field + 1));
    Start();
    // Hardware and software differ from the image: nothing is compared.
    std::vector<std::string> f = {"0A", "0B", "0C", "M100", "09", "09", "09", "07", "07", "07"};
    f[field] = " ff";
    std::string record;
    for (size_t i = 0; i < f.size(); ++i) record += (i ? "," : "") + f[i];
    EXPECT_THAT(Check(record), ElementsAre("The set-set-box eeprom/flash is blank!", "The eeprom data:" + record));
    EXPECT_THAT(port.sends, ElementsAre("ack"));
  }
}

// Either operator mode turns each refusal into a warning, after which the
// check goes on to the report and "ack".
TEST_F(VersionCheck, OperatorModesTurnRefusalsIntoWarnings) {
  for (const char* keys : {"80619", "qoxim"}) {
    SCOPED_TRACE(keys);
    Start();
    TypeKeys(keys);
    ASSERT_TRUE(frm->FSupervisorMode || frm->FEngineerMode);
    EXPECT_EQ(Check("0A,0B,0C,M999,09,00,00,07,07,07"),
              Join({"Target Model Mismatch : M999", "Hardware Version Mismatch", "09.00.00: Software Version is High"},
                   Report("09.00.00", "M100", "07.07.07", "09.00.00")));
    EXPECT_THAT(port.sends, ElementsAre("ack"));
    port.ClearSent();

    // The worked example's variant with newer target software.
    EXPECT_EQ(Check("0A,0B,0C,M100,02,01,05,03,00,01"),
              Join({"02.01.05: Software Version is High"}, Report("02.01.05", "M100", "03.00.01", "02.01.05")));
    EXPECT_THAT(port.sends, ElementsAre("ack"));
    port.ClearSent();

    // Blank memory is looked at after the model warning.
    const std::string blank = "ff,ff,ff,ff,ff,ff,ff,ff,ff,ff";
    EXPECT_THAT(Check(blank), ElementsAre("Target Model Mismatch : ff", "The set-set-box eeprom/flash is blank!",
                                          "The eeprom data:" + blank));
    EXPECT_THAT(port.sends, ElementsAre("ack"));
  }
}

TEST_F(VersionCheck, RawImageInEngineerModeWarnsAndAccepts) {
  Start();
  TypeKeys("qoxim");
  ASSERT_TRUE(frm->FEngineerMode);
  const std::string raw = *dir / "raw.bin";
  WriteFile(raw, Bytes(3000, 7));
  ui.dialog_answers = {raw};
  frm->Open1Click();
  ASSERT_FALSE(frm->FHasHeader);
  ASSERT_EQ(frm->FModelName, "?");
  seen = Log().size();
  EXPECT_EQ(Check("0A,0B,0C,STB100,01,00,05,0A,0B,0C"),
            Join({"Target Model Mismatch : STB100", "Hardware Version Mismatch", "01.00.05: Software Version is High"},
                 Report("01.00.05", "?", "0A.0B.0C", "01.00.05")));
  EXPECT_THAT(port.sends, ElementsAre("ack"));
  port.ClearSent();
  // Zero versions on the target match the raw image's.
  EXPECT_EQ(Check("0,0,0,?,0,0,0,0,0,0"), Report("0.0.0", "?", "00.00.00", "00.00.00"));
  EXPECT_THAT(port.sends, ElementsAre("ack"));
}

TEST_F(VersionCheck, EachRecordIsCheckedAfresh) {
  Start();
  EXPECT_THAT(Message("REQUEST_VERSION:0A,0B,0C,M200,02,00,0F,03,00,01"),
              ElementsAre("Target Model Mismatch : M200", "Upgrade Fail"));
  EXPECT_EQ(Check("0A,0B,0C,M100,02,00,0F,03,00,01"), Report("02.00.0F", "M100", "03.00.01", "02.00.0F"));
  EXPECT_THAT(port.sends, ElementsAre("ack"));
}

}  // namespace
}  // namespace stb::testing
