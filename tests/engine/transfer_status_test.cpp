// The status bar: each transfer's result with its time, model and versions,
// kept through the restart that follows the box's normal start; a box that
// goes silent during a transfer; a file that does not open.
#include <chrono>
#include <filesystem>

#include "test_support.h"
#include "tests/station/fake_event_loop.h"

namespace stb::testing {
namespace {

// The status text after its time of day ("14:03:22  "); "?" when the text
// does not begin with one.
std::string AfterTime(const std::string& status) {
  const std::string shape = "dd:dd:dd  ";
  if (status.size() < shape.size()) return "?";
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = status[i] >= '0' && status[i] <= '9';
    if (shape[i] == 'd' ? !digit : status[i] != shape[i]) return "?";
  }
  return status.substr(shape.size());
}

const std::string kImageFields = "  (STB100, HW 0A.0B.0C, SW 01.00.05)";

class StatusTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    image = *dir / "stb.bin";
    WriteFile(image, MakeImage("STB100", Bytes(4960)));
    StartWith(image);
    ASSERT_TRUE(port.IsOpen());
  }
  void Line(const std::string& line) { Receive(line + "\n"); }
  std::string Status() const { return frm->StatusBar1.SimpleText(); }
  // The silence timer fires after the line has been quiet for `ms` more.
  void TickAfter(int ms) {
    port.now_ms += ms;
    frm->tmSilence.Tick();
  }

  std::string image;
};

TEST_F(StatusTest, TheResultStaysThroughTheRestartAfterTheBoxsNormalStart) {
  EXPECT_EQ(Status(), "") << "nothing has ended yet";
  Line("REQUEST_MODE");
  Line("UPGRADE_SUCCESS");
  const std::string result = Status();
  EXPECT_EQ(AfterTime(result), "Upgrade done" + kImageFields);

  Line("NO_ACKNOWLEDGE with PC.");
  EXPECT_FALSE(Logged("Upgrade End")) << "the restart clears the log";
  EXPECT_EQ(frm->lblLogoName.Caption(), "Disconnected !");
  EXPECT_EQ(Status(), result);
  frm->Memo2.KeyPress('\r');  // the operator starts polling for the next box
  EXPECT_EQ(Status(), result);
}

TEST_F(StatusTest, EachEndSaysWhatEndedAndWhy) {
  struct Case {
    std::vector<std::string> lines;
    std::string status;
  };
  const Case cases[] = {
      {{"RESPONSE_DOWNLOAD_FAIL"}, "Download failed: DownLoad Failed"},
      {{"BAD CRC : Flash image !!"}, "Flash check failed: Flash CRC Check BAD !!!"},
      {{"REQUEST_VERSION:0,0,0,STB999,0,0,0,0,0,0"}, "Upgrade refused: Target Model Mismatch : STB999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    Line("REQUEST_MODE");
    for (const std::string& l : c.lines) Line(l);
    EXPECT_EQ(AfterTime(Status()), c.status + kImageFields);
    frm->RestartUpgradeMode();
  }
  // A port that does not open served no image: its cause alone.
  port.ClosePort();
  port.fail_open = true;
  frm->cbPort.Select(1);
  EXPECT_EQ(AfterTime(Status()), "Port not opened: Cannot open COM2");
}

TEST_F(StatusTest, ABoxSilentForTenSecondsIsNotedAndTheTransferGoesOn) {
  // Polling: the box has not answered, so there is nothing to wait for.
  Receive("noise\n");
  EXPECT_FALSE(frm->tmSilence.Running());

  Line("REQUEST_MODE");
  ASSERT_TRUE(frm->tmSilence.Running());
  EXPECT_EQ(frm->tmSilence.Interval(), 10000);
  TickAfter(9999);
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(frm->tmSilence.Interval(), 1) << "the rest of the ten seconds";
  TickAfter(1);
  EXPECT_EQ(AfterTime(Status()), "No data from the box for 10 seconds");
  TickAfter(30000);
  EXPECT_EQ(AfterTime(Status()), "No data from the box for 10 seconds") << "said once";

  // The box answers: the transfer goes on, and the count starts again.
  port.ClearSent();
  Line("REQUEST_START_BLOCK");
  EXPECT_EQ(port.Sent(), "0000");
  EXPECT_EQ(AfterTime(Status()), "The box answers again");
  TickAfter(9000);
  EXPECT_EQ(AfterTime(Status()), "The box answers again");

  // Once the transfer has ended there is nothing to wait for.
  Line("UPGRADE_SUCCESS");
  EXPECT_FALSE(frm->tmSilence.Running());
  const std::string result = Status();
  TickAfter(20000);
  EXPECT_EQ(Status(), result);
}

// On a loop, lines that keep coming wake the silence timer about once in
// ten seconds, never once a line or once a second. The note comes ten
// seconds after the last line, wherever that line fell in the timer's wait.
TEST_F(StatusTest, TheNoteComesTenSecondsAfterTheLastLineOnTheLoop) {
  FakeEventLoop loop;
  TTimerBinding binding(loop, frm->tmSilence);
  port.clock = [&loop] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(loop.Now().time_since_epoch()).count();
  };
  int wakes = 0;
  const auto tick = frm->tmSilence.OnTimer;
  frm->tmSilence.OnTimer = [&] {
    ++wakes;
    tick();
  };
  const std::string note = "No data from the box for 10 seconds";
  Line("REQUEST_MODE");
  for (const int pause : {0, 10, 500, 990, 4321, 9990}) {
    SCOPED_TRACE(pause);
    // A line every 870 ms for a minute keeps the box from silence.
    wakes = 0;
    for (int i = 0; i < 69; ++i) {
      loop.Advance(870);
      Line("noise");
    }
    EXPECT_NE(AfterTime(Status()), note);
    EXPECT_LE(wakes, 7) << "a minute of lines";
    loop.Advance(pause);
    Line("noise");
    loop.Advance(9999);
    EXPECT_NE(AfterTime(Status()), note) << "less than ten seconds";
    loop.Advance(1);
    EXPECT_EQ(AfterTime(Status()), note) << "ten seconds";
  }
}

TEST_F(StatusTest, PollingAgainOrAClosedPortEndsTheWait) {
  Line("REQUEST_MODE");
  TickAfter(5000);
  frm->RestartUpgradeMode();  // a mode command in the middle of a transfer
  TickAfter(10000);
  EXPECT_FALSE(frm->tmSilence.Running());
  EXPECT_EQ(Status(), "");

  frm->Timer1.Stop();
  Line("REQUEST_MODE");
  port.ClosePort();
  TickAfter(10000);
  EXPECT_FALSE(frm->tmSilence.Running());
  EXPECT_EQ(Status(), "");
}

// A note given before polling began again belongs to that wait: the box
// that announces itself next is not said to answer again.
TEST_F(StatusTest, ANoteFromBeforePollingAgainIsNotAnswered) {
  Line("REQUEST_MODE");
  TickAfter(10000);
  ASSERT_EQ(AfterTime(Status()), "No data from the box for 10 seconds");
  frm->RestartUpgradeMode();
  Line("REQUEST_MODE");
  EXPECT_EQ(AfterTime(Status()), "No data from the box for 10 seconds");
  EXPECT_TRUE(frm->tmSilence.Running()) << "the new wait has begun";
}

TEST_F(StatusTest, AFileThatDoesNotOpenSaysWhy) {
  std::filesystem::remove(image);
  frm->RestartUpgradeMode();
  EXPECT_TRUE(Logged(" File open error, please open file first!")) << "the log keeps its own lines";
  // The file's name, then the system's reason where the system gives one.
  const std::string text = "Cannot open file " + image;
  EXPECT_EQ(AfterTime(Status()).substr(0, text.size()), text);
}

}  // namespace
}  // namespace stb::testing
