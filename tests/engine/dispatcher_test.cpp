// The target message dispatcher and the handshake: the keyword table, the
// mode word, the order of the handshake's steps and the small handlers.
#include <gmock/gmock.h>

#include <set>
#include <sstream>

#include "test_support.h"

namespace stb::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Magic(const std::string& edition) { return edition == "QUARTZLINE" ? "QZLQZLQZL1" : "ZELT"; }

class Dispatch : public FormTest {
 protected:
  // A window of the edition with an image of the type letter loaded, its
  // port open and nothing sent yet.
  void Start(const std::string& edition = "ZELT", char type = 'C', const std::string& start = "0000000000") {
    port.ClosePort();
    MakeForm(edition);
    image = *dir / "stb.bin";
    WriteFile(image, MakeImage("STB100", Bytes(4960), type, start, Magic(edition)));
    StartWith(image);
    // ASSERT_TRUE inside a void helper ends only Start on failure, so a test that goes on using
    // frm after a failed open reports further failures of its own.
    ASSERT_TRUE(port.IsOpen()) << LogText();
    // Clearing the sends and moving the log cursor keeps whatever opening the image produced out
    // of every later check, so tests see only what their own lines cause.
    port.ClearSent();
    seen = Log().size();
    dispatched.clear();
    // Each keyword the form dispatches is recorded in arrival order, so a test can check that a
    // line reached exactly one handler.
    frm->OnTargetMessage = [this](std::string_view k) { dispatched.emplace_back(k); };
  }
  // Appends the newline that ends each target message before handing the bytes to Receive.
  void Line(const std::string& line) { Receive(line + "\n"); }
  // Returns the log lines added since the previous call or since Start, and moves the cursor, so
  // two calls in a row give an empty second result.
  std::vector<std::string> NewLog() {
    // The range assumes the log still holds at least seen lines; this is why the keyword test
    // skips NewLog for the message that clears the log.
    std::vector<std::string> lines(Log().begin() + static_cast<std::ptrdiff_t>(seen), Log().end());
    seen = Log().size();
    return lines;
  }

  // Everything a message could leave behind, as one comparable text.
  std::string Snapshot() const {
    // Fields are labelled and separated by '|' so a failed comparison shows which part moved; it
    // spans the log, sends, UI feedback, banner, timer, progress bars, controls, port, transfer
    // state and the count of dispatches.
    std::ostringstream s;
    const TLabel& b = frm->lblLogoName;
    s << "log " << LogText() << "|sent " << port.Sent() << "|beeps " << ui.beeps << "|exceptions "
      << ui.exceptions.size() << "|messages " << ui.messages.size() << "|banner " << b.Caption() << ","
      << int(b.Color().r) << int(b.Color().g) << int(b.Color().b) << "," << int(b.FontColor().kind) << ","
      << b.Visible() << "|timer " << frm->Timer1.Interval() << "|bars " << frm->pb1.Position() << ","
      << frm->pb2.Position() << "," << frm->labelFileSize.Caption() << "|connect " << frm->bbConnect.Caption()
      << frm->bbConnect.Visible() << "|enabled " << frm->cbPort.Enabled() << frm->bbFileOpen.Enabled()
      << frm->bbExit.Enabled() << "|port " << port.IsOpen() << "|state " << frm->FBlockCounter << ","
      << int(frm->FTotalSum) << "," << frm->FFlashInfoCapture << "," << frm->FRawDbMode << ","
      << static_cast<int>(frm->FTransferMode) << "," << frm->FStartBlock << "," << frm->FBlockCount << "," << int(frm->FFlashSize)
      << "," << frm->FLineBuffer << "," << (frm->FImageStream != nullptr) << "|dispatched " << dispatched.size();
    return s.str();
  }

  // Path of the image file that Start writes into the test directory and opens.
  std::string image;
  std::vector<std::string> dispatched;
  // Index into Log() of the first line NewLog has not yet returned.
  size_t seen = 0;
};

// The 29 keywords, in the order in which they are compared, each with the
// mark that its own handler leaves.
struct KeywordRow {
  // Becomes the suffix of the parameterised test name, after the row's one-based index.
  const char* name;
  std::vector<std::string> before;  // lines that set the scene
  std::string line;
  std::string keyword;           // as dispatched
  std::vector<std::string> log;  // lines logged by the message
  std::string sent;              // bytes sent by it
  // Optional extra check on the form after the message; rows with nullptr skip it.
  std::function<void(const TMainFrm&)> check;
};

// Built once on first use and shared by the test body and the name generator, both of which index
// it by the test parameter, so the row order fixes the test names.
const std::vector<KeywordRow>& KeywordRows() {
  static const std::vector<KeywordRow> rows = {
      {"FlashWriteError",
       {},
       "FLASH_WRITE_ERROR:boom",
       "FLASH_WRITE_ERROR",
       {"FLASH_WRITE_ERRORboom", "boom"},
       "",
       [](const TMainFrm& f) { EXPECT_EQ(f.lblLogoName.Caption(), "FLASH Write error !"); }},
      {"RequestMode",
       {},
       "REQUEST_MODE",
       "REQUEST_MODE",
       {"REQUEST_MODE"},
       "PC___",
       [](const TMainFrm& f) { EXPECT_FALSE(f.Timer1.Running()); }},
      {"RequestV107", {}, "REQUEST_V107", "REQUEST_V107", {"-. Target loader version : 1.0.7"}, "", nullptr},
      {"RequestV200", {}, "REQUEST_V200", "REQUEST_V200", {"-. Target loader version : 2.0.0"}, "", nullptr},
      {"RequestV202", {}, "REQUEST_V202", "REQUEST_V202", {"-. Target loader version : 2.0.2"}, "", nullptr},
      {"BlFlashInfo",
       {},
       "BL_FLASH_INFO",
       "BL_FLASH_INFO",
       {"BL_FLASH_INFO"},
       "",
       [](const TMainFrm& f) {
         // BL_FLASH_INFO arms capture of the following flash information with the count reset to
         // zero and the timer left running, unlike the connect messages that stop it.
         EXPECT_TRUE(f.FFlashInfoCapture);
         EXPECT_EQ(f.FFlashInfoCount, 0);
         EXPECT_TRUE(f.Timer1.Running());
       }},
      {"FlashInfo",
       {},
       "FLASH_INFO",
       "FLASH_INFO",
       {"FLASH_INFO", "Target Default 1M Flash."},
       "",
       [](const TMainFrm& f) { EXPECT_EQ(f.FStartBlock, 0); }},
      {"BlFlashEnd", {}, "BL_FLASH_END", "BL_FLASH_END", {"BL_FLASH_END"}, "PC___", nullptr},
      {"ACK", {}, "ACK", "ACK", {"Connect Success"}, "", [](const TMainFrm& f) { EXPECT_FALSE(f.bbExit.Enabled()); }},
      {"RequestVersion",
       {},
       "REQUEST_VERSION:0,0,0,STB100,01,00,05,0A,0B,0C",
       "REQUEST_VERSION",
       {"STB s/w ver01.00.05", "-. Model Name       : STB100", "-. Hardware Version : 0A.0B.0C",
        "-. Software Version : 01.00.05"},
       "ack",
       nullptr},
      {"RequestBlock", {}, "REQUEST_BLOCK", "REQUEST_BLOCK", {}, "0008", nullptr},
      {"RequestStartBlock", {}, "REQUEST_START_BLOCK", "REQUEST_START_BLOCK", {}, "0768", nullptr},
      {"ReqdataStartBlock", {}, "REQDATA_START_BLOCK", "REQDATA_START_BLOCK", {}, "0768", nullptr},
      {"ReqdataBlock", {}, "REQDATA_BLOCK", "REQDATA_BLOCK", {"REQDATA_BLOCK"}, "0008", nullptr},
      {"ack",
       {},
       "ack",
       "ack",
       {"ack"},
       "REQUEST_DOWNLOAD\nREQUEST_1024DOWN:0768\n",
       [](const TMainFrm& f) { EXPECT_TRUE(f.FRawDbMode); }},
      {"RequestDownload",
       {},
       "REQUEST_DOWNLOAD",
       "REQUEST_DOWNLOAD",
       {"DownLoad Start"},
       "",
       [](const TMainFrm& f) { EXPECT_EQ(f.lblLogoName.Caption(), "Downloading..."); }},
      {"Request1024Down", {"REQUEST_DOWNLOAD"}, "REQUEST_1024DOWN", "REQUEST_1024DOWN", {}, "", nullptr},
      {"Down1024Err", {}, "1024DOWN_ERR:0005", "1024DOWN_ERR", {"0005 Block Retry"}, "", nullptr},
      {"Down1024Success",
       {},
       "1024DOWN_SUCCESS",
       "1024DOWN_SUCCESS",
       {},
       "",
       [](const TMainFrm& f) { EXPECT_EQ(f.labelFileSize.Caption(), "(1024 / 8192)"); }},
      {"RequestTotalCrc", {}, "REQUEST_TOTALCRC", "REQUEST_TOTALCRC", {}, std::string(1, '\0'), nullptr},
      {"DownSuccess",
       {},
       "DOWN_SUCCESS",
       "DOWN_SUCCESS",
       {"DownLoad Success"},
       "",
       [](const TMainFrm& f) { EXPECT_EQ(f.pb1.Position(), 100); }},
      {"RamCrcSuccess", {}, "RAMCRC_SUCCESS", "RAMCRC_SUCCESS", {"DownLoad CRC Check OK"}, "", nullptr},
      {"FlashCrcSuccess", {}, "FLASHCRC_SUCCESS", "FLASHCRC_SUCCESS", {"Flash CRC Check OK"}, "", nullptr},
      {"BadCrc",
       {},
       "BAD CRC : Flash image !!",
       "BAD CRC ",
       {"Flash CRC Check BAD !!!", "Please check target."},
       "",
       nullptr},
      {"FlashWrite", {}, "FLASH_WRITE", "FLASH_WRITE", {"Flash Write Start"}, "", nullptr},
      {"FlashWrite4096",
       {},
       "4096FLASH_WRITE",
       "4096FLASH_WRITE",
       {},
       "",
       [](const TMainFrm& f) { EXPECT_EQ(f.FBlockCounter, 4.0); }},
      {"UpgradeSuccess",
       {},
       "UPGRADE_SUCCESS",
       "UPGRADE_SUCCESS",
       {"Upgrade End", "", "COM1 Off !!! (\"Ent\" to On.)", "  "},
       "",
       nullptr},
      {"ResponseDownloadFail",
       {},
       "RESPONSE_DOWNLOAD_FAIL",
       "RESPONSE_DOWNLOAD_FAIL",
       {"DownLoad Failed"},
       "",
       nullptr},
      {"NoAcknowledge",
       {},
       "NO_ACKNOWLEDGE with PC.",
       "NO_ACKNOWLEDGE with PC.",
       {},
       "\x07",
       [](const TMainFrm& f) {
         // The log is cleared and rewritten here, so only its tail is checked: the second-to-last
         // line is the port-off notice, and the port itself is closed.
         ASSERT_GE(f.Memo2.Lines().size(), 3u);
         EXPECT_EQ(f.Memo2.Lines().end()[-2], "COM1 Off !!! (\"Ent\" to On.)");
         EXPECT_FALSE(f.VaComm1.IsOpen());
       }},
  };
  return rows;
}

// The parameter is the row's index into KeywordRows().
class KeywordTable : public Dispatch, public ::testing::WithParamInterface<size_t> {};

TEST_P(KeywordTable, ReachesItsHandler) {
  const KeywordRow& row = KeywordRows()[GetParam()];
  // A start of "0000000768" makes the start-block requests answer "0768"; with the default start
  // they would answer "0000".
  Start("ZELT", 'C', "0000000768");
  // Scene-setting lines run before the counters are reset below, so their log lines, sends and
  // dispatches are not charged to the row.
  for (const auto& l : row.before) Line(l);
  port.ClearSent();
  NewLog();
  dispatched.clear();
  Line(row.line);
  // Exactly one dispatch, carrying the keyword alone, without the ':' and payload that some lines
  // carry.
  EXPECT_THAT(dispatched, ElementsAre(row.keyword));
  // Upgrade mode restarts on "NO_ACKNOWLEDGE with PC." and clears the log;
  // its row checks the end of the log instead.
  if (row.keyword != "NO_ACKNOWLEDGE with PC.") {
    EXPECT_EQ(NewLog(), row.log);
  }
  // This row's scene line REQUEST_DOWNLOAD opens the image; the bytes sent come from the image
  // body, so only their count is checked.
  if (row.keyword == "REQUEST_1024DOWN") {
    // The block just read, padded, and its checksum.
    EXPECT_EQ(port.Sent().size(), 1025u);
  } else {
    EXPECT_EQ(port.Sent(), row.sent);
  }
  if (row.check) row.check(*frm);
  // No handler may raise an exception that reaches the UI.
  EXPECT_THAT(ui.exceptions, IsEmpty());
}

// Range is half-open, giving indices 0 to 28, one per row; a new row needs the bound raised to
// match.
INSTANTIATE_TEST_SUITE_P(AllKeywords, KeywordTable, ::testing::Range<size_t>(0, 29),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::to_string(info.param + 1) + "_" + KeywordRows()[info.param].name;
                         });

TEST_F(Dispatch, NearMissesOfEveryKeywordLeaveNoTrace) {
  Start();
  std::set<std::string> valid;
  // The part before ':' is the bare keyword, e.g. "1024DOWN_ERR:0005" gives "1024DOWN_ERR"; a line
  // without ':' stays whole.
  for (const auto& row : KeywordRows()) valid.insert(row.line.substr(0, row.line.find(':')));
  // The BAD CRC line has a ':' inside its fixed text, so the cut above leaves only "BAD CRC "; the
  // whole line is added so it is not tried as a near miss.
  valid.insert("BAD CRC : Flash image !!");
  std::set<std::string> variants = {"Ack",
                                    "aCk",
                                    "acK",
                                    "ACk",
                                    "AcK",
                                    "aCK",
                                    "ack ",
                                    " ack",
                                    "ACK ",
                                    " ACK",
                                    "a ck",
                                    "ACK\t",
                                    "BAD CRC : other",
                                    "BAD CRC: Flash image !!",
                                    "BAD CRC :Flash image !!",
                                    "FLASH_INFO2",
                                    "REQUEST",
                                    ""};
  for (const auto& keyword : valid) {
    std::string lower = keyword, upper = keyword, flipped = keyword;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Flips the case of the first letter only, skipping leading digits: "1024DOWN_ERR" becomes
    // "1024dOWN_ERR". XOR with 0x20 swaps ASCII upper and lower case.
    for (char& c : flipped) {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        c = static_cast<char>(c ^ 0x20);
        break;
      }
    }
    for (const auto& v : {lower, upper, flipped, " " + keyword, keyword + " ", keyword + "  "}) variants.insert(v);
  }
  for (const auto& v : variants) {
    // Case changes can land on another valid keyword, e.g. "ack" upper-cased is "ACK", so such
    // lines are skipped.
    if (valid.count(v)) continue;
    SCOPED_TRACE("line \"" + v + "\"");
    // Variants run in the set's sorted order on one window, each compared against the state the
    // previous ones left, so any trace a variant leaves shows up as a difference at that variant.
    const std::string before = Snapshot();
    Line(v);
    EXPECT_EQ(Snapshot(), before);
  }
  // Guards against the generation collapsing to a handful of lines, which would let the test pass
  // while checking little.
  EXPECT_GT(variants.size(), 29u * 4);
}

struct ModeWordRow {
  int transfer_mode;
  const char* image_type;
  bool supervisor;
  const char* word;
};

TEST_F(Dispatch, ModeWordFollowsTransferModeImageTypeAndSupervisorMode) {
  // Transfer mode 2 always answers ZDATA; in mode 1 a LOADER or ORBEX image decides the word
  // whatever the supervisor flag; a CODE image gives SUPER with the flag set in modes 1 and 3;
  // everything else answers PC___.
  const ModeWordRow rows[] = {
      {1, "LOADER", false, "BL___"}, {1, "LOADER", true, "BL___"}, {1, "ORBEX", false, "ORBEX"},
      {1, "ORBEX", true, "ORBEX"},   {2, "CODE", false, "ZDATA"},  {2, "CODE", true, "ZDATA"},
      {2, "LOADER", false, "ZDATA"}, {2, "ORBEX", true, "ZDATA"},  {1, "CODE", true, "SUPER"},
      {1, "CODE", false, "PC___"},   {1, "NONE", false, "PC___"},  {3, "CODE", true, "SUPER"},
      {3, "LOADER", false, "PC___"}, {3, "ORBEX", false, "PC___"}, {3, "ZDBASE", false, "PC___"},
  };
  Start();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.transfer_mode) + " " + row.image_type + (row.supervisor ? " super" : ""));
    frm->FTransferMode = static_cast<TTransferMode>(row.transfer_mode);
    frm->FImageType = row.image_type;
    frm->FSupervisorMode = row.supervisor;
    // Both messages must answer with the same word for every row.
    for (const char* message : {"REQUEST_MODE", "BL_FLASH_END"}) {
      port.ClearSent();
      Line(message);
      // One send of exactly the five characters, no line end.
      EXPECT_THAT(port.sends, ElementsAre(row.word)) << message;
    }
  }
}

TEST_F(Dispatch, ModeWordFromTheLoadedImageAndTheTypedOperatorMode) {
  Start("ZELT", 'L');
  // Typing this key sequence switches supervisor mode on, as the assertion confirms; even so a
  // loader image ('L') still answers BL___.
  for (char k : std::string("80619")) frm->KeyPress(k);
  ASSERT_TRUE(frm->FSupervisorMode);
  Line("REQUEST_MODE");
  EXPECT_EQ(port.Sent(), "BL___");

  Start("ZELT", 'C');
  for (char k : std::string("80619")) frm->KeyPress(k);
  // With a code image, choosing DB to PC answers ZDATA, and switching to DB to STB brings back
  // SUPER because supervisor mode is still on.
  frm->rdDbtoPCClick();
  port.ClearSent();
  Line("REQUEST_MODE");
  EXPECT_EQ(port.Sent(), "ZDATA");
  frm->rdDBtoSTBClick();
  port.ClearSent();
  Line("REQUEST_MODE");
  EXPECT_EQ(port.Sent(), "SUPER");
}

// Records the order of the handshake's visible steps: beeps and sends are
// noticed at the next observed change.
class Trace {
 public:
  // Starting from the current counts means beeps and sends from before the trace are never
  // reported.
  Trace(TMainFrm& f, FakeUi& ui, FakeSerialPort& port) : f_(f), ui_(ui), port_(port) {
    beeps_ = ui.beeps;
    sends_ = port.sends.size();
    // These hooks replace any handler already set on the controls; the destructor sets them to
    // nullptr rather than restoring the earlier ones.
    f.lblLogoName.OnChanged = [this](TControl& c, TChange) {
      Catch();
      events.push_back("banner " + static_cast<TLabel&>(c).Caption());
    };
    f.Timer1.OnChanged = [this](TControl& c, TChange) {
      Catch();
      events.push_back("timer " + std::to_string(static_cast<TTimer&>(c).Interval()));
    };
    f.Memo2.OnChanged = [this](TControl& c, TChange) {
      Catch();
      events.push_back("log " + static_cast<TMemo&>(c).Lines().back());
    };
  }
  ~Trace() {
    f_.lblLogoName.OnChanged = nullptr;
    f_.Timer1.OnChanged = nullptr;
    f_.Memo2.OnChanged = nullptr;
  }
  // Copying is deleted because the hooks capture this; a copy would leave them pointing at the
  // original object.
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  // Flushes the beeps, then the sends, made since the last flush. It runs before each change event
  // is recorded, so they appear just ahead of the next change, and the order of a beep against a
  // send between two changes is not kept. Call it once more at the end to catch trailing ones.
  void Catch() {
    for (; beeps_ < ui_.beeps; ++beeps_) events.push_back("beep");
    for (; sends_ < port_.sends.size(); ++sends_) events.push_back("send " + port_.sends[sends_]);
  }
  std::vector<std::string> events;

 private:
  TMainFrm& f_;
  FakeUi& ui_;
  FakeSerialPort& port_;
  int beeps_;
  size_t sends_;
};

TEST_F(Dispatch, RequestModeStepsInOrderPerEdition) {
  const std::string orbex1 = "log   (1) Your set-top-box must be Orbex model!";
  const std::string orbex2 = "log   (2) The Orbex model must have Orbex board!";
  struct Row {
    const char* edition;
    char type;
    std::vector<std::string> events;
  };
  // Only ZELT and FACTORY set the banner. An 'A' image answers ORBEX and then logs the two Orbex
  // notices; the beep comes first because it precedes the first visible change.
  const Row rows[] = {
      {"ZELT", 'A', {"beep", "banner Connected !", "timer 0", "log REQUEST_MODE", "send ORBEX", orbex1, orbex2}},
      {"FACTORY", 'C', {"beep", "banner Connected !", "timer 0", "log REQUEST_MODE", "send PC___"}},
      {"QUARTZLINE", 'C', {"beep", "timer 0", "log REQUEST_MODE", "send PC___"}},
      {"VALOTRON", 'A', {"beep", "timer 0", "log REQUEST_MODE", "send ORBEX", orbex1, orbex2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.edition);
    Start(row.edition, row.type);
    const std::string banner = frm->lblLogoName.Caption();
    Trace trace(*frm, ui, port);
    Line("REQUEST_MODE");
    trace.Catch();
    EXPECT_EQ(trace.events, row.events);
    // Where no banner event is expected, the caption must also be unchanged.
    if (row.events[1] != "banner Connected !") {
      EXPECT_EQ(frm->lblLogoName.Caption(), banner);
    }
  }
}

TEST_F(Dispatch, BlFlashEndLogsFirstAndNeitherBeepsNorSetsTheBanner) {
  Start("ZELT", 'A');
  Trace trace(*frm, ui, port);
  Line("BL_FLASH_END");
  trace.Catch();
  // Unlike REQUEST_MODE, the log line comes before the timer stop and the send.
  EXPECT_THAT(trace.events, ElementsAre("log BL_FLASH_END", "timer 0", "send ORBEX"));
}

TEST_F(Dispatch, LoaderVersionsStopPollingAndSendNothing) {
  const std::pair<const char*, const char*> lines[] = {{"REQUEST_V107", "log -. Target loader version : 1.0.7"},
                                                       {"REQUEST_V200", "log -. Target loader version : 2.0.0"},
                                                       {"REQUEST_V202", "log -. Target loader version : 2.0.2"}};
  for (const char* edition : {"ZELT", "FACTORY", "QUARTZLINE", "VALOTRON"}) {
    // Only these two editions set the "Connected !" banner; the others go straight from the beep
    // to stopping the timer.
    const bool banner = std::string(edition) == "ZELT" || std::string(edition) == "FACTORY";
    for (const auto& [line, log] : lines) {
      SCOPED_TRACE(std::string(edition) + " " + line);
      // A fresh window for each line, so one version message cannot affect the next.
      Start(edition);
      Trace trace(*frm, ui, port);
      Line(line);
      trace.Catch();
      std::vector<std::string> expected = {"beep"};
      if (banner) expected.push_back("banner Connected !");
      expected.push_back("timer 0");
      expected.push_back(log);
      EXPECT_EQ(trace.events, expected);
    }
  }
}

TEST_F(Dispatch, AckDisablesOnlyThePortAndFileControls) {
  Start();
  Line("ACK");
  EXPECT_THAT(NewLog(), ElementsAre("Connect Success"));
  EXPECT_FALSE(frm->cbPort.Enabled());
  EXPECT_FALSE(frm->bbFileOpen.Enabled());
  EXPECT_FALSE(frm->bbExit.Enabled());
  EXPECT_TRUE(frm->bbConnect.Enabled());
  EXPECT_TRUE(frm->edFileName.Enabled());
  // ACK only changes controls; it answers nothing to the target.
  EXPECT_THAT(port.sends, IsEmpty());
  // A disabled button ignores the operator's click.
  frm->bbExit.Click();
  EXPECT_EQ(ui.close_requests, 0);
}

TEST_F(Dispatch, FlashWriteErrorReportsTheTargetTextAndChangesNoTransferState) {
  struct Row {
    const char* line;
    std::vector<std::string> log;
  };
  // The first log line joins the keyword and the payload without the ':'; the second is the
  // payload alone, which is empty when the line has none.
  const Row rows[] = {{"FLASH_WRITE_ERROR:Sector 3 : 0x55", {"FLASH_WRITE_ERRORSector 3 : 0x55", "Sector 3 : 0x55"}},
                      {"FLASH_WRITE_ERROR", {"FLASH_WRITE_ERROR", ""}}};
  for (const char* edition : {"ZELT", "FACTORY", "QUARTZLINE", "VALOTRON"}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(edition) + " " + row.line);
      Start(edition);
      // Starting a download and taking one block leaves a counter, checksum and open image stream,
      // which the error must leave as they were.
      Line("REQUEST_DOWNLOAD");
      Line("1024DOWN_SUCCESS");
      const std::string banner = frm->lblLogoName.Caption();
      const double counter = frm->FBlockCounter;
      const uint8_t sum = frm->FTotalSum;
      port.ClearSent();
      NewLog();
      Line(row.line);
      EXPECT_EQ(NewLog(), row.log);
      // Only these two editions show the error on the banner.
      const bool changes = std::string(edition) == "ZELT" || std::string(edition) == "FACTORY";
      EXPECT_EQ(frm->lblLogoName.Caption(), changes ? "FLASH Write error !" : banner);
      EXPECT_THAT(port.sends, IsEmpty());
      EXPECT_EQ(frm->FBlockCounter, counter);
      EXPECT_EQ(frm->FTotalSum, sum);
      EXPECT_NE(frm->FImageStream, nullptr);
    }
  }
}

TEST_F(Dispatch, FlashInfoAsATextLineDecodesByteFourOfTheBlock) {
  struct Row {
    uint8_t byte4;
    const char* log;
    uint8_t flash_size;
  };
  // 0x21 gives a 2M flash and size 1, 0x11 gives 1M and size 0; any other byte, including 0x12 and
  // 0x00, falls back to the default 1M and size 0.
  const Row rows[] = {{0x21, "Target 2M Flash.", 1},
                      {0x11, "Target 1M Flash.", 0},
                      {0x12, "Target Default 1M Flash.", 0},
                      {0x00, "Target Default 1M Flash.", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(int(row.byte4));
    Start("ZELT", 'C', "0000000768");
    // Presets the size to the opposite of the expected value (1 - 1 = 0 for the 2M row, 1 - 0 = 1
    // for the rest), so the check proves the handler writes it.
    frm->FFlashSize = 1 - row.flash_size;
    frm->FBlock[4] = row.byte4;
    Line("FLASH_INFO");
    EXPECT_THAT(NewLog(), ElementsAre("FLASH_INFO", row.log));
    EXPECT_EQ(frm->FFlashSize, row.flash_size);
    EXPECT_EQ(frm->FStartBlock, 0);  // the code area
    EXPECT_FALSE(frm->FFlashInfoCapture);
    EXPECT_THAT(port.sends, IsEmpty());
    Line("REQDATA_START_BLOCK");
    // FLASH_INFO reset the start block to 0, so the request that answered "0768" in the keyword
    // table now answers "0000".
    EXPECT_EQ(port.Sent(), "0000");
  }
}

TEST_F(Dispatch, RepeatedRequestModeIsAnsweredEachTime) {
  Start();
  Line("REQUEST_MODE");
  Line("REQUEST_MODE");
  // Nothing suppresses a repeat: each REQUEST_MODE gets its own answer and its own beep.
  EXPECT_THAT(port.sends, ElementsAre("PC___", "PC___"));
  EXPECT_EQ(ui.beeps, 2);
}

}  // namespace
}  // namespace stb::testing
