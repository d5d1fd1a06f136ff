// The terminal's parts: control characters from outside escaped, the
// progress line fitted to any width and drawn again only when it changes,
// the session log with each line's time, and the line trace of both
// directions.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/line_trace.h"
#include "app/session_log.h"
#include "app/terminal_screen.h"
#include "app/terminal_text.h"
#include "serial/testing/fake_serial_port.h"

namespace stb::app {
namespace {

namespace fs = std::filesystem;

TEST(EscapeControls, ControlBytesBecomeHexAndEverythingElseStays) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text: 1024DOWN_SUCCESS", "plain text: 1024DOWN_SUCCESS"},
      {"clear \x1B[2J screen", "clear \\x1B[2J screen"},
      {"title \x1B]0;t\x07", "title \\x1B]0;t\\x07"},
      {"over\rwrite", "over\\x0Dwrite"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"tab\tstays", "tab\tstays"},
      {"del\x7F", "del\\x7F"},
      {"line\nfeed", "line\\x0Afeed"},
      {"\xC3\xA9t\xC3\xA9 \xFF", "\xC3\xA9t\xC3\xA9 \xFF"},  // beyond ASCII: as it is
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.out;
}

TEST(ProgressLine, FitsEveryWidthWithoutWrapping) {
  const TProgress cases[] = {
      {"DownLoad", 45, "Flash Write", 12, "(23552 / 65536)"},
      {"DB upload", 100, "", 0, "(  /  )"},
      {"DB Download", 3, "Flash Write", 0, "(10240000 / 10240000)"},
  };
  for (const TProgress& p : cases) {
    for (int columns : {200, 120, 100, 80, 60, 59, 40, 30, 12, 1}) {
      SCOPED_TRACE(p.label1 + " at " + std::to_string(columns));
      const std::string line = ProgressLine(p, columns);
      EXPECT_LE(static_cast<int>(line.size()), std::max(columns - 1, 1)) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos);
      // Both bars from 60 columns, a compact line below.
      EXPECT_EQ(line.find('[') != std::string::npos, columns >= 60) << line;
      if (columns >= 40) {
        EXPECT_NE(line.find(std::to_string(p.percent1) + "%"), std::string::npos) << line;
      }
    }
  }
  // At 80 columns both bars and the size; wider terminals get longer bars,
  // up to a limit.
  const TProgress p{"DownLoad", 50, "Flash Write", 25, "(32768 / 65536)"};
  EXPECT_EQ(ProgressLine(p, 80),
            "DownLoad    [#####......]  50%  Flash Write [##.........]  25%  (32768 / 65536)");
  // Short of room the size label gives way before the bars do.
  EXPECT_EQ(ProgressLine(p, 60), "DownLoad    [####.....]  50%  Flash Write [##.......]  25%");
  EXPECT_LT(ProgressLine(p, 100).size(), ProgressLine(p, 200).size());
  EXPECT_EQ(ProgressLine(p, 200), ProgressLine(p, 300));
  EXPECT_EQ(ProgressLine(p, 40), "DownLoad  50%  Flash Write  25%");
  EXPECT_EQ(ProgressLine(p, 0), ProgressLine(p, 80)) << "an unknown width is taken for 80 columns";
}

// A block changes the progress line's size label and nothing else: the line
// is written again only when what it shows has changed, and the terminal's
// width is asked once, then again after each resize.
TEST(TerminalScreen, RedrawsOnlyAChangedLineAndAsksTheWidthAgainOnResize) {
  int asked = 0;
  TerminalScreen screen(true, [&] {
    ++asked;
    return 40;  // the compact line: captions and percentages, no size label
  });
  ::testing::internal::CaptureStderr();
  screen.Progress({"DownLoad", 45, "Flash Write", 0, "(23552 / 65536)"});
  screen.Progress({"DownLoad", 45, "Flash Write", 0, "(24576 / 65536)"});
  screen.Progress({"DownLoad", 46, "Flash Write", 0, "(25600 / 65536)"});
  screen.Resized();
  const std::string drawn = ::testing::internal::GetCapturedStderr();
  size_t draws = 0;
  for (size_t at = drawn.find("\r\033[K"); at != std::string::npos; at = drawn.find("\r\033[K", at + 1)) ++draws;
  // 45 %, then 46 %, then the resize's clear and its drawing again.
  EXPECT_EQ(draws, 4u) << drawn;
  EXPECT_EQ(asked, 2);
}

// Splits off a timestamp "2024-05-01 14:03:22.123" with the given number of
// second fractions and the two blanks after it; false when the line has none.
bool SplitStamp(const std::string& line, size_t fraction, std::string& rest) {
  const std::string shape = "dddd-dd-dd dd:dd:dd." + std::string(fraction, 'd') + "  ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  rest = line.substr(shape.size());
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/stbupgrade-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string dir;
};

using SessionLogTest = Scratch;

TEST_F(SessionLogTest, EachLineWithItsTimeAppendedAcrossSessions) {
  const std::string path = dir + "/folder/made/session.log";
  for (const char* line : {"[ Upgrade mode. ]", "Upgrade End"}) {
    SessionLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, error)) << error;
    log.Session("stbupgrade run");
    log.Line(line);
    log.Note("status", "done");
  }
  std::vector<std::string> bodies;
  for (const std::string& l : Lines(Read(path))) {
    std::string rest;
    ASSERT_TRUE(SplitStamp(l, 3, rest)) << l;
    bodies.push_back(rest);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"---- stbupgrade run", "[ Upgrade mode. ]", "status: done",
                                              "---- stbupgrade run", "Upgrade End", "status: done"}));

  SessionLog denied;
  std::string error;
  EXPECT_FALSE(denied.Open(dir, error)) << "a folder is no log file";
  EXPECT_NE(error.find("cannot write the session log " + dir), std::string::npos) << error;
}

using LineTraceTest = Scratch;

TEST_F(LineTraceTest, EveryByteBothWaysWithItsTimeAndTheEventsPassOn) {
  testing::FakeSerialPort inner;
  std::ostringstream out;
  TracingSerialPort port(inner, out);
  std::vector<int32_t> received, errors;
  port.OnRxChar = [&](int32_t n) { received.push_back(n); };
  port.OnError = [&](int32_t e) { errors.push_back(e); };

  port.SendByte(0x1F);  // closed: nothing goes, nothing is traced
  port.SetDeviceName("/dev/ttyUSB3");
  port.OpenPort();
  EXPECT_EQ(inner.DeviceName(), "/dev/ttyUSB3");
  EXPECT_TRUE(port.IsOpen());
  port.SendByte(0x1F);
  port.SendString("PC___");
  std::string block(20, 'A');
  block[3] = '\0';
  port.SendBytes(reinterpret_cast<const uint8_t*>(block.data()), static_cast<int32_t>(block.size()));
  inner.Deliver("REQUEST_MODE\n");
  uint8_t buf[64];
  EXPECT_EQ(port.ReceiveBytes(buf, 7), 7);
  std::string rest;
  port.ReceiveAll(rest);
  EXPECT_EQ(rest, "_MODE\n");
  inner.OnError(kSerialDeviceGone);
  port.ClosePort();

  EXPECT_EQ(inner.Sent(), "\x1F" "PC___" + block);
  EXPECT_EQ(received, std::vector<int32_t>{13});
  EXPECT_EQ(errors, std::vector<int32_t>{kSerialDeviceGone});
  // Each chunk: direction, its size, the offset, 16 bytes in hexadecimal
  // (blank-padded) and as characters.
  auto bytes = [](const char* head, const std::string& hex, const std::string& text) {
    return std::string(head) + hex + std::string(48 - hex.size(), ' ') + " |" + text + "|";
  };
  const std::vector<std::string> expected = {
      "open /dev/ttyUSB3 (/dev/ttyUSB3)",
      bytes("PC->box     1  +0000  ", "1F ", "."),
      bytes("PC->box     5  +0000  ", "50 43 5F 5F 5F ", "PC___"),
      bytes("PC->box    20  +0000  ", "41 41 41 00 41 41 41 41 41 41 41 41 41 41 41 41 ", "AAA.AAAAAAAAAAAA"),
      bytes("PC->box    20  +0010  ", "41 41 41 41 ", "AAAA"),
      bytes("box->PC     7  +0000  ", "52 45 51 55 45 53 54 ", "REQUEST"),
      bytes("box->PC     6  +0000  ", "5F 4D 4F 44 45 0A ", "_MODE."),
      "error device gone (0x100)",
      "close /dev/ttyUSB3",
  };
  std::vector<std::string> got;
  for (const std::string& l : Lines(out.str())) {
    std::string rest;
    EXPECT_TRUE(SplitStamp(l, 6, rest)) << l;
    got.push_back(rest);
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace stb::app
