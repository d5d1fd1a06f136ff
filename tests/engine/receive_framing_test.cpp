// Receive framing: lines split into keyword and argument, the flash-information
// capture, the bounded line buffer and the hand-over to the database frame
// readers.
#include <gmock/gmock.h>

#include "test_support.h"

namespace stb::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Framing : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    image = *dir / "stb.bin";
    WriteFile(image, MakeImage("STB100", Bytes(4960)));
    StartWith(image);
    ASSERT_TRUE(port.IsOpen()) << LogText();
    port.ClearSent();
    frm->OnTargetMessage = [this](std::string_view k) { dispatched.emplace_back(k); };
  }
  // The log lines added since the last call.
  std::vector<std::string> NewLog() {
    std::vector<std::string> lines(Log().begin() + static_cast<std::ptrdiff_t>(seen), Log().end());
    seen = Log().size();
    return lines;
  }
  void SkipLog() { seen = Log().size(); }

  std::string image;
  std::vector<std::string> dispatched;
  size_t seen = 0;
};

// The flash-information record used below: byte 4 says 2 MB, and line feeds,
// carriage returns and a whole "ACK" line hide among the raw bytes.
std::string FlashRecord() {
  std::string r;
  for (int i = 0; i < 33; ++i) r.push_back(static_cast<char>(0x30 + i));
  r[4] = 0x21;
  r[0] = '\n';
  r[7] = '\r';
  r.replace(10, 5, "ACK\r\n");
  r[20] = '\0';
  r[32] = '\n';
  return r;
}

TEST_F(Framing, SplitsAtTheFirstColonWithoutTrimming) {
  struct Row {
    std::string line;
    std::vector<std::string> log;  // what the "FLASH_WRITE_ERROR" handler logs
  };
  const std::vector<Row> rows = {
      {"FLASH_WRITE_ERROR:a:b", {"FLASH_WRITE_ERRORa:b", "a:b"}},
      {"FLASH_WRITE_ERROR::", {"FLASH_WRITE_ERROR:", ":"}},
      {"FLASH_WRITE_ERROR:", {"FLASH_WRITE_ERROR", ""}},
      {"FLASH_WRITE_ERROR", {"FLASH_WRITE_ERROR", ""}},
      {"FLASH_WRITE_ERROR: x ", {"FLASH_WRITE_ERROR x ", " x "}},
      {"FLASH_WRITE_ERROR : x", {}},  // the blank stays in the keyword
      {" FLASH_WRITE_ERROR", {}},
      {":FLASH_WRITE_ERROR", {}},  // empty keyword
      {"FLASH_\rWRITE_ERROR:a\rb\r", {"FLASH_WRITE_ERRORab", "ab"}},
      {"", {}},
      {"\r\r", {}},
      {"\rFLASH_WRITE_ERROR:\rx", {"FLASH_WRITE_ERRORx", "x"}},
      {"BAD CRC : Flash image !!", {"Flash CRC Check BAD !!!", "Please check target."}},
      {"BAD CRC :Flash image !!", {}},
  };
  for (const char* ending : {"\n", "\r\n"}) {
    for (const auto& row : rows) {
      SCOPED_TRACE("line \"" + row.line + "\" ended by " + (ending[0] == '\r' ? "CR LF" : "LF"));
      dispatched.clear();
      SkipLog();
      Receive(row.line + ending);
      EXPECT_EQ(NewLog(), row.log);
      EXPECT_EQ(dispatched.size(), row.log.empty() ? 0u : 1u);
      EXPECT_THAT(frm->FLineBuffer, IsEmpty());
    }
  }
  EXPECT_THAT(port.sends, IsEmpty());
  EXPECT_THAT(ui.exceptions, IsEmpty());
}

TEST_F(Framing, CutsTheArgumentAt300Characters) {
  std::string text;
  for (int i = 0; i < 700; ++i) text.push_back(static_cast<char>('a' + i % 26));
  for (size_t length : {299u, 300u, 301u, 700u}) {
    SCOPED_TRACE(length);
    SkipLog();
    Receive("FLASH_WRITE_ERROR:" + text.substr(0, length) + "\n");
    const std::string kept = text.substr(0, std::min<size_t>(length, 300));
    EXPECT_THAT(NewLog(), ElementsAre("FLASH_WRITE_ERROR" + kept, kept));
  }
}

TEST_F(Framing, LineSplitOverEventsIsDispatchedOnceAtItsLineFeed) {
  Receive("FLASH_WR");
  Receive("ITE_ERR");
  Receive("OR:par");
  EXPECT_THAT(dispatched, IsEmpty());
  Receive("t\r");
  EXPECT_THAT(dispatched, IsEmpty());
  Receive("\nAC");
  Receive("K\n");
  EXPECT_THAT(dispatched, ElementsAre("FLASH_WRITE_ERROR", "ACK"));
  EXPECT_TRUE(Logged("FLASH_WRITE_ERRORpart"));
  EXPECT_TRUE(Logged("Connect Success"));
}

TEST_F(Framing, FlashInformationIsCapturedRawInsideOneEvent) {
  const std::string record = FlashRecord();
  SkipLog();
  Receive("BL_FLASH_INFO\n" + record + "ACK\n");
  EXPECT_THAT(dispatched, ElementsAre("BL_FLASH_INFO", "FLASH_INFO", "ACK"));
  EXPECT_EQ(std::string(frm->FBlock.begin(), frm->FBlock.begin() + 33), record);
  EXPECT_THAT(NewLog(), ElementsAre("BL_FLASH_INFO", "FLASH_INFO", "Target 2M Flash.", "Connect Success"));
  EXPECT_FALSE(frm->FFlashInfoCapture);
  EXPECT_EQ(frm->FFlashInfoCount, 33);
  EXPECT_THAT(frm->FLineBuffer, IsEmpty());
}

// 40 raw bytes after "BL_FLASH_INFO": 33 are captured, the other 7 begin a
// line that the next event completes. Cut at every position into two events,
// the stream gives the same messages.
TEST_F(Framing, CaptureEndsAfter33BytesWhereverTheEventsSplit) {
  const std::string record = FlashRecord();
  const std::string stream = "BL_FLASH_INFO\r\n" + record + "ACK\r\nFL" + "ASH_WRITE_ERROR:e\n";
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    dispatched.clear();
    frm->FBlock.fill(0xEE);
    Receive(stream.substr(0, cut));
    Receive(stream.substr(cut));
    EXPECT_THAT(dispatched, ElementsAre("BL_FLASH_INFO", "FLASH_INFO", "ACK", "FLASH_WRITE_ERROR"));
    EXPECT_EQ(std::string(frm->FBlock.begin(), frm->FBlock.begin() + 33), record);
    EXPECT_EQ(frm->FBlock[33], 0xEE);  // nothing stored past the record
    EXPECT_THAT(frm->FLineBuffer, IsEmpty());
  }
  EXPECT_EQ(frm->FFlashSize, 1);
}

TEST_F(Framing, LongLineKeepsItsFirst1024BytesAndIsDispatchedAtItsLineFeed) {
  std::string line = "FLASH_WRITE_ERROR:";
  while (line.size() < 5000) line.push_back(static_cast<char>('0' + line.size() % 10));
  // Delivered in pieces: the buffer never holds more than the cap.
  for (size_t at = 0; at < line.size(); at += 700) {
    Receive(line.substr(at, 700));
    EXPECT_LE(frm->FLineBuffer.size(), 1024u);
  }
  EXPECT_EQ(frm->FLineBuffer, line.substr(0, 1024));
  EXPECT_THAT(dispatched, IsEmpty());  // reaching the cap dispatches nothing
  SkipLog();
  Receive("\nACK\n");
  EXPECT_THAT(dispatched, ElementsAre("FLASH_WRITE_ERROR", "ACK"));
  const std::string argument = line.substr(18, 300);
  EXPECT_THAT(NewLog(), ElementsAre("FLASH_WRITE_ERROR" + argument, argument, "Connect Success"));
  EXPECT_THAT(frm->FLineBuffer, IsEmpty());
}

TEST_F(Framing, ColonBeyondTheCapLeavesTheWholeKeptLineAsKeyword) {
  Receive(std::string(2000, 'K') + ":REQUEST_MODE\n" + "ACK\n");
  EXPECT_THAT(dispatched, ElementsAre("ACK"));
  EXPECT_THAT(port.sends, IsEmpty());
}

TEST_F(Framing, ZeroAndHighBytesAreCharactersOfTheLine) {
  const std::string argument("a\0b\xff\x80\x7f", 6);
  SkipLog();
  Receive("FLASH_WRITE_ERROR:" + argument + "\n");
  EXPECT_THAT(NewLog(), ElementsAre("FLASH_WRITE_ERROR" + argument, argument));
  dispatched.clear();
  // A zero or high byte in a keyword makes it a different keyword.
  Receive(std::string("AC\0K\n", 5));
  Receive(std::string("ACK\0\n", 5));
  Receive(std::string("\0ACK\n", 5));
  Receive(
      "\xc1"
      "CK\n");
  EXPECT_THAT(dispatched, IsEmpty());
  EXPECT_THAT(NewLog(), IsEmpty());
}

// The raw test is made once per event: bytes that arrive with the "ack" line
// that starts a database upload are still lines; the next event goes whole to
// the frame reader, which reads the bytes itself.
TEST_F(Framing, RawDatabaseModeTakesTheFollowingEventsWhole) {
  frm->rdDbtoPCClick();
  ASSERT_TRUE(port.IsOpen());
  port.ClearSent();
  Receive("ack\nACK\n");
  EXPECT_THAT(dispatched, ElementsAre("ack", "ACK"));
  EXPECT_TRUE(Logged("Connect Success"));
  ASSERT_TRUE(frm->FRawDbMode);
  EXPECT_EQ(port.Sent().rfind("REQUEST_DOWNLOAD\n", 0), 0u) << port.Sent();

  dispatched.clear();
  SkipLog();
  port.ClearSent();
  Receive("ACK\n");
  EXPECT_THAT(dispatched, IsEmpty());
  EXPECT_THAT(NewLog(), IsEmpty());
  EXPECT_THAT(frm->FLineBuffer, IsEmpty());
  EXPECT_EQ(frm->FRxCount, 4);
  EXPECT_EQ(std::string(frm->FBlock.begin(), frm->FBlock.begin() + 4), "ACK\n");

  // The rest of the frame completes the first database block.
  std::string frame(1020, '\x01');
  Receive(frame + std::string(1, static_cast<char>(('A' + 'C' + 'K' + '\n' + 1020) & 0xFF)));
  EXPECT_EQ(port.Sent(), "1024DOWN_SUCCESS:0768\nREQUEST_1024DOWN:0769\n");
  EXPECT_THAT(dispatched, IsEmpty());
}

TEST_F(Framing, EepromPhaseSendsTheEventToTheEepromFrameReader) {
  frm->rdDbtoPCClick();
  Receive("ack\n");
  ASSERT_TRUE(frm->FRawDbMode);
  frm->FEepromPhase = true;
  port.ClearSent();
  dispatched.clear();
  Receive(std::string(1024, '\x02') + std::string(1, '\0'));
  EXPECT_EQ(port.Sent(), "E2PROMDOWN_SUCCESS\n");
  EXPECT_THAT(dispatched, IsEmpty());
}

// A device that goes away while the program has the port open ends the
// transfer with a lost line, naming the device, once; the log is left as it
// is. Line errors, and reports after the program closed the port itself,
// end nothing.
TEST_F(Framing, ADeviceThatGoesAwayIsALostLine) {
  const std::string device = "/dev/ttyUSB0";
  port.ClosePort();
  MakeForm("ZELT");
  StoreSettings(image, device, "0");
  frm->Create();
  ASSERT_TRUE(port.IsOpen());
  std::vector<TTransferEnd> ends;
  frm->OnTransferEnd = [&](const TTransferEnd& end) { ends.push_back(end); };
  const TTransferEnd lost{TEndReason::LineLost, device + ": the device is gone"};
  auto same = [](const TTransferEnd& a, const TTransferEnd& b) { return a.reason == b.reason && a.detail == b.detail; };

  // In the middle of a download.
  ReceiveLines({"REQUEST_MODE", "ACK", "REQUEST_DOWNLOAD", "REQUEST_1024DOWN"});
  port.OnError(kSerialLineError);
  EXPECT_THAT(ends, IsEmpty());
  const auto log = Log();
  port.Vanish();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(same(ends[0], lost)) << ends[0].detail;
  EXPECT_FALSE(ends[0].Done());
  EXPECT_EQ(Log(), log);
  EXPECT_THAT(ui.exceptions, IsEmpty());
  // A second report of the same loss is not a second end.
  port.OnError(kSerialDeviceGone);
  EXPECT_EQ(ends.size(), 1u);

  // The operator restarts once the device is back; it can be lost again.
  frm->KeyPress('\r');
  ASSERT_TRUE(port.IsOpen());
  port.Vanish();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(same(ends[1], lost));

  // The box started its own software and the program closed the port: a
  // report that comes late ends nothing.
  frm->KeyPress('\r');
  ASSERT_TRUE(port.IsOpen());
  ReceiveLines({"NO_ACKNOWLEDGE with PC."});
  ASSERT_FALSE(port.IsOpen());
  port.OnError(kSerialDeviceGone);
  EXPECT_EQ(ends.size(), 2u);
}

}  // namespace
}  // namespace stb::testing
