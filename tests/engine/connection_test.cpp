// Connection control: restarting Upgrade mode, opening and changing the port,
// polling, choosing the file, the Enter key, the operator key sequences and
// the mode commands.
#include <algorithm>
#include <filesystem>

#include "test_support.h"

namespace stb::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Each timer tick sends kPoll as a one-character string in port.sends. kRestart is sent once when
// Upgrade mode restarts on an open port. TracingPort writes it as "send 7" because it records the
// numeric byte.
const std::string kPoll = "\x1F";
const std::string kRestart = "\x07";

// Before each test the fixture writes a valid image into the test folder. Tests and subclasses
// share its path through `image`, and some cases overwrite that file with an image of their own.
class ConnectionTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    image = *dir / "stb.bin";
    // Tests that restart Upgrade mode with this image expect FBlockCount to be 8. ModeCommandTest
    // rewrites the file with an extra header field.
    WriteFile(image, MakeImage("STB100", Bytes(4960)));
  }
  void Type(const std::string& keys) {
    // Each character goes through Memo2.KeyPress, the same path that matches the operator
    // sequences. A '\r' in the string therefore acts as Enter partway through a sequence.
    for (char k : keys) frm->Memo2.KeyPress(k);
  }
  // Counts only log lines that equal `line` exactly. A second full sequence can then be shown to
  // log its line again, not just leave it present.
  int Count(const std::string& line) const { return static_cast<int>(std::count(Log().begin(), Log().end(), line)); }
  // Starts with the image, then closes the port as the dispatcher does when
  // a target starts without the PC.
  void StartThenClose() {
    // Afterwards the port is closed and its send record is empty. The test then sees only what its
    // own action opens and sends.
    StartWith(image);
    port.ClosePort();
    port.ClearSent();
  }

  std::string image;
};

// ---- RestartUpgradeMode.

// A port that writes its opens and sends into a shared trace, so the order of
// the restart's steps against the controls can be seen.
class TracingPort : public FakeSerialPort {
 public:
  // trace_ is a reference, so the vector must outlive the port. In RestartOrderTest, `trace` is
  // declared before `tracing` and is therefore destroyed after it.
  explicit TracingPort(Lines& trace) : trace_(trace) {}
  void OpenPort() override {
    trace_.push_back("open");
    FakeSerialPort::OpenPort();
  }
  void SendByte(uint8_t b) override {
    // A send is recorded only while the port is open. A send tried on a closed port leaves no
    // entry, which is why the failed-open trace ends without one.
    if (IsOpen()) trace_.push_back("send " + std::to_string(b));
    FakeSerialPort::SendByte(b);
  }

 private:
  Lines& trace_;
};

// Replaces the fixture's form with one built on a TracingPort. Port opens and sends then land in
// the same trace as the control changes.
class RestartOrderTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    tracing = std::make_unique<TracingPort>(trace);
    frm = std::make_unique<TMainFrm>(*tracing, ui, store, "ZELT");
    // Settings are stored before Create so start-up loads the image. The port is then closed and
    // the trace cleared, so each test begins closed, with nothing recorded from start-up.
    StoreSettings(image);
    frm->Create();
    tracing->ClosePort();
    trace.clear();
  }
  void TearDown() override {
    // The form holds a reference to *tracing, so it is destroyed first, before the base teardown
    // and before the tracing member goes.
    frm.reset();
    ConnectionTest::TearDown();
  }
  // Hooks each watched control to append a tagged entry when it changes. Tests call this after
  // their own setup, so their setup changes do not appear in the trace.
  void Watch() {
    frm->Memo2.OnChanged = [this](TControl&, TChange c) {
      if (c == TChange::Cleared) trace.push_back("clear");
      // Reads the last log line at the moment the line is added, so each entry carries the text
      // that was just logged.
      if (c == TChange::LineAdded) trace.push_back("log " + frm->Memo2.Lines().back());
    };
    frm->Timer1.OnChanged = [this](TControl&, TChange) {
      // Records the interval at each change. "timer 100" marks polling being started, and "timer
      // 0" in the failed-open trace marks it being stopped.
      trace.push_back("timer " + std::to_string(frm->Timer1.Interval()));
    };
    frm->pb1.OnChanged = [this](TControl&, TChange) { trace.push_back("pb1 " + std::to_string(frm->pb1.Position())); };
    frm->pb2.OnChanged = [this](TControl&, TChange) { trace.push_back("pb2 " + std::to_string(frm->pb2.Position())); };
    frm->labelFileSize.OnChanged = [this](TControl&, TChange) {
      trace.push_back("size " + frm->labelFileSize.Caption());
    };
    frm->bbConnect.OnChanged = [this](TControl&, TChange) {
      trace.push_back(std::string("connect ") + (frm->bbConnect.Visible() ? "shown " : "hidden ") +
                      frm->bbConnect.Caption());
    };
    // Only the number of banner changes is traced. The caption and colours are checked once the
    // restart returns.
    frm->lblLogoName.OnChanged = [this](TControl&, TChange) { trace.push_back("banner"); };
  }

  Lines trace;
  std::unique_ptr<TracingPort> tracing;
};

// Every piece of state the restart must reset is first moved away from its default. Each
// expectation after the call then shows one reset that actually happened.
TEST_F(RestartOrderTest, RunsItsStepsInOrder) {
  frm->FEngineerMode = true;
  frm->FSupervisorMode = true;
  frm->Timer1.Stop();
  frm->pb1.SetPosition(40);
  frm->pb2.SetPosition(30);
  frm->labelFileSize.SetCaption("(3/8)");
  frm->bbConnect.SetCaption("Disconnected");
  frm->bbConnect.SetVisible(true);
  frm->lblLogoName.SetCaption("UPGRADE SUCCESS");
  frm->lblLogoName.SetColor(clBlue);
  frm->EnableControls(false);
  frm->FFlashInfoCapture = true;
  frm->FLineBuffer = "REQ";
  frm->FTotalSum = 77;
  frm->FBlockCounter = 5.0;
  frm->FRawDbMode = true;
  frm->FTransferMode = TTransferMode::DbDownload;
  Watch();

  frm->RestartUpgradeMode();

  // Expected order: clear the log and write the mode line, poll at 100, log the operator modes,
  // reset both progress bars and the size label, clear again, load the file, open the port, hide
  // the connect button and then change its caption, update the banner twice, and only then send
  // the restart byte.
  EXPECT_EQ(trace, (Lines{"clear", "log [ Upgrade mode. ]", "timer 100", "log Engineer Mode", "log Supervisor Mode",
                          "pb1 0", "pb2 0", "size (  /  )", "clear", "log File open O.K.!", "open",
                          "connect hidden Disconnected", "connect hidden Connected", "banner", "banner", "send 7"}));
  EXPECT_EQ(frm->lblLogoName.Caption(), "Simple and Speedy");
  EXPECT_EQ(frm->lblLogoName.Color(), clGray);
  EXPECT_EQ(frm->lblLogoName.FontColor(), clBtnHighlight);
  EXPECT_TRUE(frm->cbPort.Enabled() && frm->bbFileOpen.Enabled() && frm->bbExit.Enabled());
  EXPECT_FALSE(frm->FFlashInfoCapture);
  EXPECT_EQ(frm->FLineBuffer, "");
  EXPECT_EQ(frm->FTotalSum, 0);
  EXPECT_EQ(frm->FBlockCounter, 0.0);
  EXPECT_FALSE(frm->FRawDbMode);
  EXPECT_EQ(frm->FTransferMode, TTransferMode::Upgrade);
}

// The connect hook is removed so that only the message box records the button's state. The box
// sees the button still hidden, and it shows "Disconnected" only after the box returns.
TEST_F(RestartOrderTest, AFailedOpenStopsPollingBeforeTheMessageBox) {
  tracing->fail_open = true;
  Watch();
  frm->bbConnect.OnChanged = nullptr;
  // The connect button is shown as disconnected once the box is dismissed.
  ui.on_message = [this](const std::string& text) {
    trace.push_back("box " + text + (frm->bbConnect.Visible() ? ", connect shown" : ", connect hidden"));
  };

  frm->RestartUpgradeMode();

  // "timer 0" comes after the open attempt and before the log line and the box, so polling has
  // stopped by the time the operator is told. No send appears because the port never opened.
  EXPECT_EQ(trace, (Lines{"clear", "log [ Upgrade mode. ]", "clear", "log File open O.K.!", "open", "timer 0",
                          "log COM1 Disconnected !", "box Serial Port Open Error, connect hidden"}));
  // Only the file line and the disconnect line remain, because the second clear removed the mode
  // line.
  EXPECT_EQ(Log(), (Lines{"File open O.K.!", "COM1 Disconnected !"}));
  EXPECT_TRUE(frm->bbConnect.Visible());
  EXPECT_EQ(frm->bbConnect.Caption(), "Disconnected");
  EXPECT_FALSE(tracing->IsOpen());
}

// Each case pairs an edition with the magic in the image. Only the first two cases expect the
// banner to change when the port opens.
TEST_F(ConnectionTest, TheBannerShowsTheEditionTextOnGreyWhenThePortOpens) {
  const struct {
    const char* edition;
    const char* magic;
    bool changed;
  } cases[] = {{"ZELT", "ZELT", true},
               {"FACTORY", "ZELT", true},
               {"VALOTRON", "ZELT", false},
               {"QUARTZLINE", "QZLQZLQZL1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edition);
    port.ClosePort();
    MakeForm(c.edition);
    WriteFile(image, MakeImage("STB100", Bytes(100), 'C', "0000000000", c.magic));
    StartThenClose();
    // The banner is first set to values no case would produce, so any change the click makes is
    // visible. Its visibility must stay the same in every case.
    frm->lblLogoName.SetCaption("FAIL");
    frm->lblLogoName.SetColor(clRed);
    frm->lblLogoName.SetFontColor(clBlack);
    const bool visible = frm->lblLogoName.Visible();

    // StartThenClose left the port closed, so this click opens it.
    frm->bbConnect.Click();

    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(frm->lblLogoName.Visible(), visible);
    if (c.changed) {
      EXPECT_EQ(frm->lblLogoName.Caption(), frm->FBannerText);
      EXPECT_EQ(frm->lblLogoName.Color(), clGray);
      EXPECT_EQ(frm->lblLogoName.FontColor(), clBtnHighlight);
    } else {
      EXPECT_EQ(frm->lblLogoName.Caption(), "FAIL");
      EXPECT_EQ(frm->lblLogoName.Color(), clRed);
    }
  }
}

// A restart on a port that is already open does not call OpenPort again, yet it still sends the
// restart byte.
TEST_F(ConnectionTest, RestartNeitherOpensAnOpenPortAgainNorClosesIt) {
  StartWith(image);
  ASSERT_EQ(port.open_calls, 1);
  port.ClearSent();

  frm->RestartUpgradeMode();
  EXPECT_EQ(port.open_calls, 1);
  EXPECT_EQ(port.sends, Lines{kRestart});

  // A file that no longer loads leaves the open port open and polling.
  fs::remove(image);
  port.ClearSent();
  // With the file removed the load fails and FFileName is emptied, but the open port and the
  // running timer are left as they were.
  frm->RestartUpgradeMode();
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(frm->Timer1.Running());
  EXPECT_EQ(port.sends, Lines{kRestart});
  EXPECT_EQ(frm->FFileName, "");
}

// The file loads before the port is tried, so the log starts with the file line and then reports
// the disconnect. Nothing is sent on the closed port.
TEST_F(ConnectionTest, AFailedOpenAtStartUpIsReportedAndStopsPolling) {
  port.fail_open = true;
  StartWith(image);

  EXPECT_EQ(Log(), (Lines{"File open O.K.!", "COM1 Disconnected !"}));
  EXPECT_EQ(ui.messages, Lines{"Serial Port Open Error"});
  EXPECT_FALSE(frm->Timer1.Running());
  EXPECT_TRUE(frm->bbConnect.Visible());
  EXPECT_EQ(frm->bbConnect.Caption(), "Disconnected");
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.sends.empty());
  // The image is still loaded for a later attempt.
  EXPECT_EQ(frm->FFileName, image);

  // The next attempt on the same port succeeds.
  port.fail_open = false;
  // Because the image stayed loaded, a click on the same port retries the open. Success hides the
  // button and restarts polling.
  frm->bbConnect.Click();
  EXPECT_TRUE(port.IsOpen());
  EXPECT_FALSE(frm->bbConnect.Visible());
  EXPECT_EQ(frm->bbConnect.Caption(), "Connected");
  EXPECT_TRUE(frm->Timer1.Running());
}

// Every open that fails shows the backend's cause under its own text, and
// the transfer's end carries it too.
TEST_F(ConnectionTest, EachFailedOpenShowsItsCauseUnderTheBox) {
  struct Case {
    const char* name;
    void (*open)(TMainFrm&);
    const char* message;
  };
  // The cases cover the restart, the file menu, choosing list entry 2 and the speed button. Only
  // the port change shows its own box text. The file-menu case takes its answer from
  // dialog_answers.
  const Case cases[] = {
      {"restart", [](TMainFrm& f) { f.RestartUpgradeMode(); }, "Serial Port Open Error"},
      {"file open", [](TMainFrm& f) { f.Open1Click(); }, "Serial Port Open Error"},
      {"port change", [](TMainFrm& f) { f.cbPort.Select(2); }, "This Port is not Available !!"},
      {"open and poll", [](TMainFrm& f) { f.SpeedButton1Click(); }, "Serial Port Open Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartThenClose();
    // The UI is reset for each case, so messages and details hold only this case's output.
    ui = FakeUi();
    ui.dialog_answers = {image};
    std::vector<TTransferEnd> ends;
    frm->OnTransferEnd = [&](const TTransferEnd& e) { ends.push_back(e); };
    port.fail_open = true;
    c.open(*frm);
    // The cause is built after the attempt. For the port-change case it therefore names the newly
    // chosen device.
    const std::string cause = "Cannot open " + port.DeviceName();
    EXPECT_EQ(ui.messages, Lines{c.message});
    EXPECT_EQ(ui.message_details, Lines{cause});
    // Exactly one transfer end is reported for each failed open, and it carries the same cause as
    // the box detail.
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].reason, TEndReason::PortNotOpened);
    EXPECT_EQ(ends[0].detail, cause);
    port.fail_open = false;
  }
}

// With no stored file there is no open attempt. The timer is still set to 100, but its ticks send
// nothing while the port is closed.
TEST_F(ConnectionTest, WithoutAStoredFileThePortStaysClosedAndPollingSendsNothing) {
  StartWith("");

  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.open_calls, 0);
  EXPECT_EQ(frm->Timer1.Interval(), 100);
  frm->Timer1.Tick();
  frm->Timer1.Tick();
  EXPECT_TRUE(port.sends.empty());
  EXPECT_TRUE(frm->bbConnect.Visible());
  // The caption reads "Connected" even though the port is closed. That is the state the form shows
  // here, and no box is raised.
  EXPECT_EQ(frm->bbConnect.Caption(), "Connected");
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ConnectionTest, EachTickSendsOnePollByte) {
  StartWith(image);
  // Start-up sends one restart byte. After that, each tick adds exactly one poll byte.
  EXPECT_EQ(port.sends, Lines{kRestart});
  EXPECT_EQ(frm->Timer1.Interval(), 100);
  port.ClearSent();
  for (int i = 0; i < 3; ++i) frm->Timer1.Tick();
  EXPECT_EQ(port.sends, (Lines{kPoll, kPoll, kPoll}));
  frm->Timer1.Stop();
  // A tick on a stopped timer sends nothing, so the count stays at 3.
  frm->Timer1.Tick();
  EXPECT_EQ(port.sends.size(), 3u);
}

// ---- Enter and the connect button.

TEST_F(ConnectionTest, EnterWhileOpenOnlyResetsTheMatchers) {
  StartWith(image);
  frm->Memo2.Add("line");
  port.ClearSent();
  const Lines log = Log();

  Type("806");
  ASSERT_EQ(frm->FSupervisorMatch, 4);
  frm->MainFrm.KeyPress('\r');
  EXPECT_EQ(frm->FSupervisorMatch, 1);

  Type("qox");
  ASSERT_EQ(frm->FEngineerMatch, 4);
  frm->Memo2.KeyPress('\r');
  EXPECT_EQ(frm->FEngineerMatch, 1);

  EXPECT_EQ(Log(), log);
  EXPECT_TRUE(port.sends.empty());
  EXPECT_EQ(port.open_calls, 1);
}

TEST_F(ConnectionTest, EnterOrTheConnectButtonWhileClosedRestartsUpgradeMode) {
  // Both paths are run from the same state: DbUpload mode with the port closed after start-up.
  for (const bool by_button : {false, true}) {
    SCOPED_TRACE(by_button ? "button" : "Enter");
    port.ClosePort();
    // The counter is reset before the new form, so the expected 2 is the start-up open plus the
    // open from the restart.
    port.open_calls = 0;
    MakeForm("ZELT");
    StartWith(image);
    frm->rdDbtoPCClick();
    ASSERT_EQ(frm->FTransferMode, TTransferMode::DbUpload);
    port.ClosePort();
    port.ClearSent();

    if (by_button)
      frm->bbConnect.Click();
    else
      frm->Memo2.KeyPress('\r');

    // The restart brings the mode back to Upgrade and recomputes FBlockCount for this image. It
    // sends the restart byte once.
    EXPECT_EQ(frm->FTransferMode, TTransferMode::Upgrade);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.open_calls, 2);
    EXPECT_EQ(frm->FBlockCount, 8);
    EXPECT_EQ(port.sends, Lines{kRestart});
  }
}

// With the port open, the click is ignored even outside Upgrade mode. The mode, log, sends and
// open count are all unchanged.
TEST_F(ConnectionTest, TheConnectButtonDoesNothingWhileThePortIsOpen) {
  StartWith(image);
  frm->rdDBtoSTBClick();
  port.ClearSent();
  const Lines log = Log();

  frm->bbConnect.Click();

  EXPECT_EQ(frm->FTransferMode, TTransferMode::DbDownload);
  EXPECT_EQ(Log(), log);
  EXPECT_TRUE(port.sends.empty());
  EXPECT_EQ(port.open_calls, 1);
}

// ---- Choosing the file.

TEST_F(ConnectionTest, TheFileDialogStartsInTheCurrentFolderWithItsFilter) {
  StartWith("");
  // An empty answer stands for cancelling the dialog.
  ui.dialog_answers = {""};
  frm->bbFileOpen.Click();

  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_TRUE(SamePath(ui.dialogs[0].InitialDir, dir->Path()));
  EXPECT_EQ(ui.dialogs[0].DefaultExt, "*.bin");
  EXPECT_EQ(ui.dialogs[0].Filter,
            "*.bin (Binary File)|*.bin|*.zdf (Zelt Data File)|*.zdf|*.zaf (Zelt Upgrade File)|*.zaf");
}

// Cancelling keeps the loaded file, the edit text, the log and the current folder. It neither
// opens nor sends.
TEST_F(ConnectionTest, CancellingTheFileDialogChangesNothing) {
  StartWith(image);
  frm->Memo2.Add("line");
  const Lines log = Log();
  port.ClearSent();
  ui.dialog_answers = {""};

  frm->bbFileOpen.Click();

  EXPECT_EQ(frm->FFileName, image);
  EXPECT_EQ(frm->edFileName.Text(), image);
  EXPECT_EQ(Log(), log);
  EXPECT_TRUE(SamePath(frm->FCurrentDir, dir->Path()));
  EXPECT_EQ(port.open_calls, 1);
  EXPECT_TRUE(port.sends.empty());
}

TEST_F(ConnectionTest, AChosenFileIsLoadedAndItsFolderBecomesTheCurrentDirectory) {
  StartWith("");
  fs::create_directory(*dir / "sub");
  const std::string chosen = *dir / "sub/new.bin";
  WriteFile(chosen, MakeImage("NEW200", Bytes(2000), 'D'));
  // The second, empty answer cancels the later click, which is made only to inspect where the
  // dialog starts.
  ui.dialog_answers = {chosen, ""};

  frm->bbFileOpen.Click();

  EXPECT_EQ(frm->edFileName.Text(), chosen);
  EXPECT_EQ(frm->FFileName, chosen);
  EXPECT_EQ(frm->FModelName, "NEW200");
  EXPECT_TRUE(SamePath(frm->FCurrentDir, *dir / "sub"));
  // Choosing a file opens the port and hides the connect button, but it sends nothing to the
  // target.
  EXPECT_TRUE(port.IsOpen());
  EXPECT_FALSE(frm->bbConnect.Visible());
  EXPECT_EQ(frm->bbConnect.Caption(), "Connected");
  // The choice neither restarts nor greets the target.
  EXPECT_TRUE(port.sends.empty());

  frm->bbFileOpen.Click();
  // The next dialog starts in the chosen file's folder.
  EXPECT_TRUE(SamePath(ui.dialogs[1].InitialDir, *dir / "sub"));
}

// Bytes without an image header are refused here, which leaves FFileName empty and makes no open
// attempt. The test near the end accepts such a file once Engineer Mode is on.
TEST_F(ConnectionTest, ARefusedFileKeepsThePortClosed) {
  StartWith("");
  WriteFile(*dir / "raw.bin", Bytes(3000));
  ui.dialog_answers = {*dir / "raw.bin"};
  frm->bbFileOpen.Click();
  EXPECT_EQ(port.open_calls, 0);
  EXPECT_EQ(frm->FFileName, "");
  EXPECT_EQ(Log(), Lines{"This File is not appropriate Image!"});
}

// After a failed start-up open the timer is stopped. Choosing a file then opens the port but does
// not start polling again.
TEST_F(ConnectionTest, ChoosingAFileAfterAFailedOpenOpensButDoesNotPoll) {
  port.fail_open = true;
  StartWith(image);
  ASSERT_FALSE(frm->Timer1.Running());
  port.fail_open = false;
  ui.dialog_answers = {image};

  frm->bbFileOpen.Click();

  EXPECT_TRUE(port.IsOpen());
  EXPECT_FALSE(frm->Timer1.Running());
  EXPECT_FALSE(frm->bbConnect.Visible());
  EXPECT_EQ(frm->bbConnect.Caption(), "Connected");
}

// Polling runs from start-up even without a file. A failed open through the dialog stops it and
// reports the failure as start-up does.
TEST_F(ConnectionTest, AFailedOpenAfterChoosingAFileIsReported) {
  StartWith("");
  ASSERT_TRUE(frm->Timer1.Running());
  port.fail_open = true;
  ui.dialog_answers = {image};

  frm->bbFileOpen.Click();

  EXPECT_EQ(Log(), (Lines{"File open O.K.!", "COM1 Disconnected !"}));
  EXPECT_EQ(ui.messages, Lines{"Serial Port Open Error"});
  EXPECT_FALSE(frm->Timer1.Running());
  EXPECT_TRUE(frm->bbConnect.Visible());
  EXPECT_EQ(frm->bbConnect.Caption(), "Disconnected");
}

// ---- Changing the port.

TEST_F(ConnectionTest, ChangingThePortReopensOnTheChosenDeviceAndPolls) {
  StartWith(image);
  frm->Memo2.Add("kept");
  Lines timer;
  frm->Timer1.OnChanged = [&](TControl&, TChange) { timer.push_back(std::to_string(frm->Timer1.Interval())); };

  // List entry 2 is COM3. The timer goes to 0 while the port is switched and back to 100
  // afterwards.
  frm->cbPort.Select(2);

  EXPECT_EQ(port.opened_devices, (Lines{"COM1", "COM3"}));
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.DeviceName(), "COM3");
  EXPECT_EQ(timer, (Lines{"0", "100"}));
  // The log is not cleared: earlier lines stay and the new device's "Connected" line is added. The
  // loaded model is untouched.
  EXPECT_EQ(Log(), (Lines{"File open O.K.!", "kept", "COM3 Connected !"}));
  EXPECT_FALSE(frm->bbConnect.Visible());
  EXPECT_EQ(frm->bbConnect.Caption(), "Connected");
  EXPECT_EQ(frm->FModelName, "STB100");
}

// Unlike start-up, a port change opens the port even when no image is loaded.
TEST_F(ConnectionTest, ChangingThePortOpensEvenWithoutAnImage) {
  StartWith("");
  frm->cbPort.Select(1);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.DeviceName(), "COM2");
  EXPECT_TRUE(frm->Timer1.Running());
}

// The port list as the operator opens it: read again, the port in use kept
// and chosen by its name wherever the list now puts it; a typed port used
// like a listed one.
TEST_F(ConnectionTest, ThePortListKeepsThePortInUseAndTakesATypedOne) {
  // The stored port is not in the list at Create, so the stored index selects nothing.
  StoreSettings(image, "/dev/pts/9", "6");
  frm->cbPort.SetItems(PortListEntries({"/dev/ttyUSB0"}));
  frm->Create();
  EXPECT_EQ(frm->cbPort.ItemIndex(), -1) << "start-up selects by the stored index alone";
  frm->RefreshPortList({"/dev/ttyUSB0"});
  // A refresh lists COM1 to COM4, then the devices found, then the port in use if it is missing.
  EXPECT_EQ(frm->cbPort.Items(), (Lines{"COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0", "/dev/pts/9"}));
  EXPECT_EQ(frm->cbPort.Text(), "/dev/pts/9");
  // A device found ahead of the port in use does not move the selection, which stays on that port
  // by name. The refresh opens nothing.
  frm->RefreshPortList({"/dev/ttyACM0", "/dev/ttyUSB0"});
  EXPECT_EQ(frm->cbPort.Text(), "/dev/pts/9");
  EXPECT_EQ(port.opened_devices, Lines{"/dev/pts/9"}) << "refreshing moves nothing";

  // Typed text is trimmed of spaces, opened and logged like a listed port.
  frm->ChooseTypedPort("  /dev/ttyUSB7 ");
  EXPECT_EQ(port.DeviceName(), "/dev/ttyUSB7");
  EXPECT_EQ(frm->cbPort.Text(), "/dev/ttyUSB7");
  EXPECT_EQ(port.opened_devices, (Lines{"/dev/pts/9", "/dev/ttyUSB7"}));
  EXPECT_TRUE(Logged("/dev/ttyUSB7 Connected !"));
  frm->ChooseTypedPort("COM2");
  EXPECT_EQ(frm->cbPort.ItemIndex(), 1) << "a listed port is chosen, not added again";
  const size_t entries = frm->cbPort.Items().size();
  // Blank input changes nothing. Neither does any typed port while the controls are disabled.
  frm->ChooseTypedPort("   ");
  frm->EnableControls(false);
  frm->ChooseTypedPort("/dev/ttyS9");
  EXPECT_EQ(frm->cbPort.Items().size(), entries) << "nothing typed, or a transfer running: nothing changes";
  EXPECT_EQ(port.DeviceName(), "COM2");
}

TEST_F(ConnectionTest, APortThatCannotBeOpenedIsReportedAfterTheOldOneIsClosed) {
  StartWith(image);
  port.fail_open = true;

  // List entry 3 is COM4. The old port is closed first, and DeviceName reports COM4 even though
  // the open failed.
  frm->cbPort.Select(3);

  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.DeviceName(), "COM4");
  EXPECT_EQ(Log().back(), "COM4 Disconnected !");
  EXPECT_EQ(ui.messages, Lines{"This Port is not Available !!"});
  EXPECT_FALSE(frm->Timer1.Running());
  EXPECT_TRUE(frm->bbConnect.Visible());
  EXPECT_EQ(frm->bbConnect.Caption(), "Disconnected");

  // Ticks send nothing; Enter tries the same port again.
  frm->Timer1.Tick();
  port.fail_open = false;
  port.ClearSent();
  frm->Memo2.KeyPress('\r');
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.opened_devices.back(), "COM4");
}

// ---- Opening without a control.

TEST_F(ConnectionTest, SpeedButtonOpensAndAlwaysStartsPolling) {
  struct Case {
    const char* name;
    bool open_before, fail;
    bool open_after;
    int open_calls;
  };
  // Each case gives the port state before, whether the open fails, the expected state after, and
  // the expected OpenPort calls. An already open port is not opened again.
  const Case cases[] = {{"closed", false, false, true, 1},
                        {"already open", true, false, true, 0},
                        {"open fails", false, true, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.ClosePort();
    ui = FakeUi();
    MakeForm("ZELT");
    StartWith("");
    // The counter is reset after the optional open, so open_calls counts only what the speed
    // button does.
    if (c.open_before) port.OpenPort();
    port.open_calls = 0;
    port.fail_open = c.fail;
    frm->Timer1.Stop();
    frm->bbConnect.SetCaption("Caption");
    frm->Memo2.Clear();

    frm->SpeedButton1Click();

    EXPECT_EQ(port.IsOpen(), c.open_after);
    EXPECT_EQ(port.open_calls, c.open_calls);
    // The interval is set to 100 in every case, even after a failed open. The connect button's
    // caption and visibility are left as they were.
    EXPECT_EQ(frm->Timer1.Interval(), 100);
    EXPECT_EQ(frm->bbConnect.Caption(), "Caption");
    EXPECT_TRUE(frm->bbConnect.Visible());
    if (c.fail) {
      EXPECT_EQ(Log(), Lines{"COM1 Disconnected !"});
      EXPECT_EQ(ui.messages, Lines{"Serial Port Open Error"});
    } else {
      // A successful open logs nothing here, unlike a port change, which logs "Connected".
      EXPECT_TRUE(Log().empty());
      EXPECT_TRUE(ui.messages.empty());
    }
    port.fail_open = false;
  }
}

// ---- Operator key sequences.

TEST_F(ConnectionTest, TheSupervisorSequenceSwitchesItsModeOnOncePerFullSequence) {
  StartWith(image);
  frm->Memo2.Clear();
  const std::string code = "80619";
  // The mode stays off until the last of the five keys, and then it logs its line exactly once.
  for (size_t i = 0; i + 1 < code.size(); ++i) {
    frm->Memo2.KeyPress(code[i]);
    EXPECT_FALSE(frm->FSupervisorMode);
  }
  frm->Memo2.KeyPress(code.back());
  EXPECT_TRUE(frm->FSupervisorMode);
  EXPECT_EQ(Log(), Lines{"Supervisor Mode"});

  // The next key starts anew; a second full sequence logs the line again.
  frm->Memo2.KeyPress('1');
  EXPECT_EQ(Count("Supervisor Mode"), 1);
  Type("80619");
  EXPECT_EQ(Count("Supervisor Mode"), 2);
  EXPECT_TRUE(frm->FSupervisorMode);
  EXPECT_FALSE(frm->FEngineerMode);
}

TEST_F(ConnectionTest, SequencesRestartAfterAMismatch) {
  const struct {
    const char* typed;
    bool completes;
  } cases[] = {
      {"880619", true},    // a repeated first character restarts at the second
      {"8080619", true},   // so does a first character after a partial match
      {"806x19", false},   // an interruption must be typed again from the start
      {"8061", false},     //
      {"8o619", false},    //
      {"80618", false},    //
      {"806\r19", false},  // Enter interrupts too
      {"x80619", true},    //
  };
  // A fresh form for each case stops a mode switched on by one case from leaking into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    port.ClosePort();
    MakeForm("ZELT");
    StartWith(image);
    frm->Memo2.Clear();
    Type(c.typed);
    EXPECT_EQ(frm->FSupervisorMode, c.completes);
    EXPECT_EQ(Log(), c.completes ? Lines{"Supervisor Mode"} : Lines{});
  }
}

TEST_F(ConnectionTest, TheEngineerSequenceWorksInTheStandardEditionOnly) {
  const struct {
    const char* edition;
    const char* magic;
    bool switches;
  } cases[] = {{"ZELT", "ZELT", true},
               {"FACTORY", "ZELT", false},
               {"QUARTZLINE", "QZLQZLQZL1", false},
               {"VALOTRON", "ZELT", false}};
  // Only the ZELT edition with ZELT magic switches Engineer Mode.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edition);
    port.ClosePort();
    MakeForm(c.edition);
    WriteFile(image, MakeImage("STB100", Bytes(100), 'C', "0000000000", c.magic));
    StartWith(image);
    frm->Memo2.Clear();

    Type("qoxim");

    EXPECT_EQ(frm->FEngineerMode, c.switches);
    EXPECT_EQ(Log(), c.switches ? Lines{"Engineer Mode"} : Lines{});
    // The matcher reads 6 after all five keys in every edition. Matching therefore advances even
    // where the switch is not allowed.
    EXPECT_EQ(frm->FEngineerMatch, 6);
    EXPECT_FALSE(frm->FSupervisorMode);

    // Case matters.
    frm->FEngineerMode = false;
    frm->Memo2.Clear();
    Type("QOXIM");
    EXPECT_FALSE(frm->FEngineerMode);
    EXPECT_TRUE(Log().empty());
  }
}

// In the QUARTZLINE edition the standard supervisor sequence does nothing, and only this edition's
// own sequence switches the mode.
TEST_F(ConnectionTest, TheSupervisorSequenceDependsOnTheEdition) {
  port.ClosePort();
  MakeForm("QUARTZLINE");
  WriteFile(image, MakeImage("STB100", Bytes(100), 'C', "0000000000", "QZLQZLQZL1"));
  StartWith(image);
  frm->Memo2.Clear();

  Type("80619");
  EXPECT_FALSE(frm->FSupervisorMode);
  EXPECT_TRUE(Log().empty());

  Type("ppebbleox");
  EXPECT_TRUE(frm->FSupervisorMode);
  EXPECT_EQ(Log(), Lines{"Supervisor Mode"});
}

TEST_F(ConnectionTest, OperatorModesStayOnAndAreLoggedAtEveryRestart) {
  // A raw image is accepted once Engineer Mode is on.
  const std::string raw = *dir / "raw.bin";
  WriteFile(raw, Bytes(3000));
  StartWith(raw);
  ASSERT_FALSE(port.IsOpen());

  Type("80619qoxim");
  ASSERT_TRUE(frm->FSupervisorMode && frm->FEngineerMode);
  // FFileName is set by hand because the refused start-up left it empty.
  frm->FFileName = raw;
  frm->Memo2.KeyPress('\r');

  // After the mode line, the modes are logged Engineer first and then Supervisor, whatever order
  // they were typed in. The raw file's lines follow. A 3000-byte raw file gives 4 blocks.
  EXPECT_EQ(Log(), (Lines{"[ Upgrade mode. ]", "Engineer Mode", "Supervisor Mode",
                          "This binary file is not converted format.!!", "=============================", ""}));
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(frm->FBlockCount, 4);

  // Switching to DbUpload and back to Upgrade leaves both operator modes on.
  frm->rdDbtoPCClick();
  frm->rdUpgradeClick();
  EXPECT_TRUE(frm->FSupervisorMode && frm->FEngineerMode);
}

// ---- Mode commands.

struct ModeCase {
  const char* name;
  void (TMainFrm::*before)();  // brings the window to another mode first
  void (TMainFrm::*command)();
  TTransferMode mode;
  const char* download_text;
  const char* flash_text;
  const char* line;
  int32_t start_block, block_count;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeCommandTest : public ConnectionTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeCommandTest, SwitchesTheModeAndLeavesOnlyItsLine) {
  const ModeCase& c = GetParam();
  // The image is rewritten with an extra header field, and the expected start block and block
  // count for each case come from this file.
  WriteFile(image, MakeImage("STB100", Bytes(4960), 'C', "0000000016"));
  StartWith(image);
  Type("80619");
  // The supervisor sequence is typed before any switch. The timer is stopped and FRawDbMode set,
  // so the command must start polling again and clear raw mode.
  if (c.before) (frm.get()->*c.before)();
  frm->Timer1.Stop();
  frm->FRawDbMode = true;
  const int open_calls = port.open_calls;

  (frm.get()->*c.command)();

  EXPECT_EQ(frm->lableDownLoad.Caption(), c.download_text);
  EXPECT_EQ(frm->lableFlashWrite.Caption(), c.flash_text);
  // The log is cleared, leaving only the mode line. The open port is reused without another
  // OpenPort call.
  EXPECT_EQ(Log(), Lines{c.line});
  EXPECT_EQ(frm->FTransferMode, c.mode);
  EXPECT_FALSE(frm->FRawDbMode);
  EXPECT_EQ(frm->FStartBlock, c.start_block);
  EXPECT_EQ(frm->FBlockCount, c.block_count);
  EXPECT_EQ(frm->Timer1.Interval(), 100);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.open_calls, open_calls);
  EXPECT_TRUE(frm->FSupervisorMode);
}

// With the port closed and opening failing, the command still switches the mode, logs its line and
// starts the timer. It shows the open-error box and leaves the button "Disconnected".
TEST_P(ModeCommandTest, StartsPollingEvenAfterAFailedOpen) {
  const ModeCase& c = GetParam();
  StartWith(image);
  if (c.before) (frm.get()->*c.before)();
  port.ClosePort();
  port.fail_open = true;
  ui.messages.clear();

  (frm.get()->*c.command)();

  EXPECT_EQ(ui.messages, Lines{"Serial Port Open Error"});
  EXPECT_EQ(Log(), Lines{c.line});
  EXPECT_EQ(frm->FTransferMode, c.mode);
  EXPECT_TRUE(frm->Timer1.Running());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(frm->bbConnect.Caption(), "Disconnected");
}

// The command is run once to reach its mode, and state is then changed. Repeating it in the same
// mode must leave all of that untouched.
TEST_P(ModeCommandTest, TheCommandOfTheCurrentModeDoesNothing) {
  const ModeCase& c = GetParam();
  StartWith(image);
  if (c.before) (frm.get()->*c.before)();
  (frm.get()->*c.command)();
  frm->Timer1.Stop();
  frm->lableDownLoad.SetCaption("label");
  frm->Memo2.Add("kept");
  frm->FStartBlock = 99;
  frm->FRawDbMode = true;
  port.ClearSent();
  const Lines log = Log();

  (frm.get()->*c.command)();

  EXPECT_EQ(Log(), log);
  EXPECT_EQ(frm->lableDownLoad.Caption(), "label");
  EXPECT_FALSE(frm->Timer1.Running());
  EXPECT_EQ(frm->FStartBlock, 99);
  EXPECT_TRUE(frm->FRawDbMode);
  EXPECT_TRUE(port.sends.empty());
  EXPECT_EQ(frm->FTransferMode, c.mode);
}

// "before" is null where start-up's Upgrade mode already differs from the target. The Upgrade case
// first moves to DbUpload. The last case checks that leaving DbUpload restores the download start
// block and count. Test names come from each case's name.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeCommandTest,
    ::testing::Values(
        ModeCase{"Upgrade", &TMainFrm::rdDbtoPCClick, &TMainFrm::rdUpgradeClick, TTransferMode::Upgrade, "Download",
                 "Flash Write", "[ Upgrade mode. ]", 16, 8},
        ModeCase{"DbUpload", nullptr, &TMainFrm::rdDbtoPCClick, TTransferMode::DbUpload, "DB upload", "",
                 "[ DB upload mode. STB--->PC ]", 768, 192},
        ModeCase{"DbDownload", nullptr, &TMainFrm::rdDBtoSTBClick, TTransferMode::DbDownload, "DB Download",
                 "Flash Write", "[ DB download mode. PC--->STB ]", 16, 8},
        ModeCase{"DbDownloadAfterUpload", &TMainFrm::rdDbtoPCClick, &TMainFrm::rdDBtoSTBClick,
                 TTransferMode::DbDownload, "DB Download", "Flash Write", "[ DB download mode. PC--->STB ]", 16, 8}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stb::testing
