// The station's parts on their own: options, the journal's lines and file,
// and the view fitted to a width.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/station_journal.h"
#include "app/station_options.h"
#include "app/station_view.h"
#include "test_support.h"

namespace stb::app {
namespace {

using ::testing::HasSubstr;

// Each case is parsed into fresh options. A case passes only when the return value agrees with
// whether an error is expected and the error text matches exactly, so any reworded message breaks
// this table.
TEST(StationOptions, GoodAndBad) {
  const struct {
    Args args;
    std::string error;  // "" when the options are good
  } cases[] = {
      {{"--port", "/dev/ttyUSB0", "--file", "a.bin"}, ""},
      {{"--ports-from-system", "--transfer", "db-upload"}, ""},
      {{"--port", "a", "--port", "b", "--file", "x", "--boxes", "8", "--timeout", "1.5", "--edition", "FACTORY"}, ""},
      {{"--file", "a.bin"}, "no port: give --port DEV or --ports-from-system"},
      {{"--port", "a"}, "--file is needed for upgrade"},
      {{"--port", "a", "--transfer", "db-download"}, "--file is needed for db-download"},
      {{"--port", "a", "--file", "x", "--boxes", "0"}, "--boxes needs a number from 1, not '0'"},
      {{"--port", "a", "--file", "x", "--boxes", "2x"}, "--boxes needs a number from 1, not '2x'"},
      {{"--port", "a", "--file", "x", "--timeout", "-1"}, "--timeout needs a positive number of seconds, not '-1'"},
      {{"--port", "a", "--file", "x", "--edition", "zelt"}, "unknown edition 'zelt' (ZELT, FACTORY, QUARTZLINE or VALOTRON)"},
      {{"--port", "a", "--file", "x", "--transfer", "up"}, "unknown transfer 'up' (upgrade, db-upload or db-download)"},
      {{"--port"}, "option --port needs a value"},
      {{"--port", "a", "--file", "x", "--once"}, "unknown option '--once'"},
  };
  for (const auto& c : cases) {
    TStationOptions o;
    std::string error;
    bool help = false;
    const bool ok = ParseStationOptions(c.args, o, error, help);
    EXPECT_EQ(ok, c.error.empty()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.args);
  }
  TStationOptions o;
  std::string error;
  bool help = false;
  // A repeated --port collects every device in the order given, and --boxes stores its number, as
  // the two checks below show.
  ASSERT_TRUE(ParseStationOptions({"--port", "a", "--port", "b", "--file", "x", "--boxes", "8"}, o, error, help));
  EXPECT_EQ(o.ports, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.boxes, 8);
}

TEST(Journal, StringsAreEscapedAndKeepEveryByte) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001F\\u007F\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},                // valid UTF-8 kept
      {"\xFF\xC3", "\"\\u00FF\\u00C3\""},                                          // invalid bytes
      {"\xC0\xAF", "\"\\u00C0\\u00AF\""},                                          // overlong
      {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},                              // surrogate
  };
  // The expected text is printed with a failure, so the case that broke can be found.
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.out;
}

// Builds the record of one finished upgrade. It ends 44'125 ms after it starts, which the line
// test expects as "seconds":44.125, with the start's .250 and the end's .375 milliseconds kept in
// the two times.
TBoxRecord Record() {
  TBoxRecord r;
  r.port = "/dev/ttyUSB0";
  r.transfer = "upgrade";
  r.started = TWallTime(std::chrono::milliseconds(1'700'000'000'250));
  r.ended = r.started + std::chrono::milliseconds(44'125);
  r.image.file = "/img/stb.bin";
  r.image.has_header = true;
  r.image.model = "STB100";
  r.image.code = {1, 2, 3};
  r.image.hw = {10, 11, 12};
  r.image.sw = {1, 0, 5};
  r.image.block_count = 52;
  // The journal line below shows this record's fields as dotted hex groups (01.02.03, 01.00.04,
  // 0A.0B.0C) and keeps the whole record text under "record".
  r.box = TBoxIdentity::FromRecord("01,02,03,STB100,01,00,04,0A,0B,0C");
  r.done = true;
  r.reason = "upgrade-done";
  r.detail = "Upgrade End";
  r.blocks = 52;
  r.retries = 2;
  // 52 blocks of 1024 bytes give the 53248 the line test looks for.
  r.bytes = 52 * 1024;
  r.usb.vendor = "0403";
  r.usb.product = "6001";
  // A quote inside the serial checks that the nested usb object escapes its strings too; the
  // expected text is "A\"1" in the JSON.
  r.usb.serial = "A\"1";
  return r;
}

TEST(Journal, LineHoldsTheBoxTheImageAndTheResult) {
  const std::string line = JournalLine(Record());
  // The line holds no newline, so each record stays a single line of the journal file.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  for (const char* part :
       {"\"started\":\"2023-11-14T22:13:20.250Z\"", "\"ended\":\"2023-11-14T22:14:04.375Z\"", "\"seconds\":44.125",
        "\"port\":\"/dev/ttyUSB0\"", "\"usb\":{\"vendor\":\"0403\",\"product\":\"6001\",\"serial\":\"A\\\"1\"",
        "\"transfer\":\"upgrade\"", "\"file\":\"/img/stb.bin\"", "\"code\":\"01.02.03\"", "\"hw\":\"0A.0B.0C\"",
        "\"record\":\"01,02,03,STB100,01,00,04,0A,0B,0C\"", "\"sw\":\"01.00.04\"", "\"result\":\"done\"",
        "\"reason\":\"upgrade-done\"", "\"blocks\":52,\"retries\":2,\"bytes\":53248}"})
    EXPECT_THAT(line, HasSubstr(part));
  // With the usb fields cleared, the line writes "usb":null rather than an object of empty
  // strings.
  TBoxRecord r = Record();
  r.usb = {};
  EXPECT_THAT(JournalLine(r), HasSubstr("\"usb\":null"));
}

// Each journal opens the existing file and adds to its end. Two journals, one after the other,
// leave the earlier line and both records, each ending in a newline.
TEST(Journal, AppendsAndNeverTruncates) {
  testing::ScratchDir dir;
  const std::string path = dir / "j.jsonl";
  testing::WriteFile(path, "{\"earlier\":1}\n");
  std::string error;
  {
    TJournal j(path);
    ASSERT_TRUE(j.Append(Record(), error)) << error;
  }
  {
    TJournal j(path);
    ASSERT_TRUE(j.Append(Record(), error)) << error;
  }
  const std::string text = testing::ReadFile(path);
  EXPECT_EQ(text, "{\"earlier\":1}\n" + JournalLine(Record()) + "\n" + JournalLine(Record()) + "\n");
  // Only the length of the default name is compared with the pattern, here for a zero time; its
  // digits are not checked.
  EXPECT_EQ(DefaultJournalName(TWallTime{}).size(), std::string("station-YYYYMMDD.jsonl").size());
  // A folder that does not exist makes the constructor throw a runtime_error. Its text names the
  // path and the system's reason.
  try {
    TJournal bad(dir / "no/such/folder/j.jsonl");
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot open journal " + (dir / "no/such/folder/j.jsonl") +
                                    ": No such file or directory"));
  }
}

// Builds a view snapshot. It has 9 of 20 boxes ended and is taken 75 s after the start, which the
// header shows as 00:01:15. Port a is transferring 123 of 512 blocks at a rate of 11500, which the
// wide line shows as 11.5. Port b is missing under a long by-id path, to test how long names are
// fitted.
TStationSnapshot Snapshot() {
  TStationSnapshot s;
  s.image = "stb_v1.2.bin";
  s.transfer = "upgrade";
  s.ended = 9;
  s.success = 8;
  s.failure = 1;
  s.in_progress = 2;
  s.limit = 20;
  s.started = TWallTime(std::chrono::seconds(1'700'000'000));
  s.now = s.started + std::chrono::seconds(75);
  TPortStatus a;
  a.device = "/dev/ttyUSB0";
  a.state = TPortState::Transferring;
  a.banner = "Downloading...";
  a.box = TBoxIdentity::FromRecord("01,02,03,STB100,01,00,04,0A,0B,0C");
  a.blocks_done = 123;
  a.blocks_total = 512;
  a.rate = 11500;
  a.retries = 1;
  a.done_count = 4;
  a.last_log = "DownLoad Start";
  TPortStatus b;
  b.device = "/dev/serial/by-id/usb-Adapter_1234-if00-port0";
  b.state = TPortState::Missing;
  b.banner = "Disconnected !";
  b.last_result = "refused";
  b.last_time = s.now;
  s.ports = {a, b};
  return s;
}

TEST(StationView, FitsEveryWidthAndKeepsThePortAndState) {
  for (int width : {20, 32, 50, 80, 120, 200}) {
    SCOPED_TRACE(width);
    // Every width gives exactly five lines: two header lines and one per port at indexes 3 and 4.
    // No line may be longer than the width, even at 20 columns.
    const auto lines = RenderView(Snapshot(), width);
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& l : lines) EXPECT_LE(static_cast<int>(l.size()), width) << l;
    if (width >= 50) {
      // From 50 columns the port column shows the device without its "/dev/" folder.
      EXPECT_THAT(lines[3], ::testing::StartsWith("ttyUSB0 "));
      EXPECT_THAT(lines[3], HasSubstr("Downloading..."));
      EXPECT_THAT(lines[3], HasSubstr("123/512"));
    }
  }
  const auto wide = RenderView(Snapshot(), 200);
  EXPECT_THAT(wide[0], HasSubstr("stb_v1.2.bin"));
  EXPECT_THAT(wide[0], HasSubstr("00:01:15"));
  // "Ports 2 (1 missing)" counts port b, whose state is Missing.
  EXPECT_THAT(wide[1], HasSubstr("Boxes 9/20  Success 8  Failure 1  In progress 2  Ports 2 (1 missing)"));
  for (const char* part : {"STB100 0A.0B.0C 01.00.04", " 11.5 1 ", "4/0", "DownLoad Start"})
    EXPECT_THAT(wide[3], HasSubstr(part));
  // The missing port's line ends with its last result and the clock time of the snapshot's now.
  EXPECT_THAT(wide[4], HasSubstr("refused " + ClockTime(Snapshot().now)));
  // At 80 columns the columns of least weight give way first: the log.
  const auto narrow = RenderView(Snapshot(), 80);
  EXPECT_THAT(narrow[3], ::testing::Not(HasSubstr("DownLoad Start")));
  EXPECT_THAT(narrow[3], HasSubstr("STB100"));
}

TEST(StationView, PlainLinesPerEvent) {
  // open_memstream gathers the plain output in memory. Its buffer and size are final only after
  // fclose, and the buffer must then be freed by the caller.
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  TPlainOutput plain(out);
  TBoxRecord r = Record();
  plain.Event(StartLine(r.started, r.port));
  // Plain output writes lines only for events and at the finish. The snapshot drawn by Update
  // leaves no text.
  plain.Update(Snapshot());  // nothing: the view is not drawn
  r.done = false;
  r.reason = "flash-crc-bad";
  r.detail = "Flash CRC Check BAD !!!";
  // With done false the end line reads "failed (reason)". It gives the box fields, the block and
  // retry counts, and the seconds rounded to one decimal (44.125 shows as 44.1), then the detail.
  plain.Event(EndLine(r));
  // Finish writes only the totals line, without the ports part the view shows.
  plain.Finish(Snapshot());
  std::fclose(out);
  const std::string text(buffer, size);
  std::free(buffer);
  EXPECT_EQ(text, ClockTime(r.started) + " /dev/ttyUSB0 start\n" + ClockTime(r.ended) +
                      " /dev/ttyUSB0 end: failed (flash-crc-bad), box STB100 hw 0A.0B.0C sw 01.00.04, 52 blocks, "
                      "2 retries, 44.1 s: Flash CRC Check BAD !!!\n"
                      "Boxes 9/20  Success 8  Failure 1  In progress 2\n");
}

}  // namespace
}  // namespace stb::app
