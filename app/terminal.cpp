// The terminal session: the window's engine on the system's event loop, its
// controls rendered as lines on standard output and standard error.
#include "app/terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "app/line_trace.h"
#include "app/session_log.h"
#include "app/terminal_screen.h"
#include "app/terminal_text.h"
#include "main/main_window.h"
#include "platform/console_events.h"
#include "platform/errors.h"
#include "platform/event_loop.h"
#include "platform/file_stream.h"
#include "serial/port_list.h"

namespace stb::app {

namespace {

// The store as the window sees it, with --port and --file standing in for
// the stored values.
class OverridingStore : public ISettingsStore {
 public:
  OverridingStore(ISettingsStore& inner, const TerminalOptions& o) : inner_(inner), o_(o) {}
  // With --port or --file the key always opens: on a first run it is made
  // with the first-run values, so that the options stand in for them.
  bool OpenKey(const std::string& path) override {
    if (inner_.OpenKey(path)) return true;
    if (!o_.port && !o_.file) return false;
    inner_.CreateKey(path);
    inner_.WriteString("FileName", "");
    inner_.WriteString("ComPort", "COM1");
    inner_.WriteString("PortIndex", "0");
    return true;
  }
  void CreateKey(const std::string& path) override { inner_.CreateKey(path); }
  std::string ReadString(const std::string& name) override {
    if (name == "ComPort" && o_.port) return *o_.port;
    if (name == "FileName" && o_.file) return *o_.file;
    return inner_.ReadString(name);
  }
  void WriteString(const std::string& name, const std::string& value) override { inner_.WriteString(name, value); }
  void CloseKey() override { inner_.CloseKey(); }

 private:
  ISettingsStore& inner_;
  const TerminalOptions& o_;
};

// Message boxes as notes on standard error; a box's detail (the cause of a
// failure) follows it on a line of its own.
class TerminalUi : public IUiServices {
 public:
  explicit TerminalUi(std::function<void(const std::string&, const std::string&)> note) : note_(std::move(note)) {}
  void ShowMessage(const std::string& text) override { ShowMessage(text, {}); }
  void ShowMessage(const std::string& text, const std::string& detail) override { Box(text, detail); }
  void Beep() override {}
  bool ExecuteOpenDialog(TOpenDialog&) override { return false; }
  void ShowException(const std::string& text) override { ShowException(text, {}); }
  void ShowException(const std::string& text, const std::string& detail) override { Box(text, detail); }
  void CloseMainWindow() override {
    if (on_close) on_close();
  }
  std::function<void()> on_close;

 private:
  void Box(const std::string& text, const std::string& detail) {
    note_("message", text);
    if (!detail.empty()) note_("cause", detail);
  }
  std::function<void(const std::string&, const std::string&)> note_;
};

// Where the transfer stood, for the line that Ctrl+C leaves.
std::string Standing(const TMainFrm& frm, bool announced, bool ended) {
  if (ended) return "after the transfer ended (" + frm.StatusBar1.SimpleText() + ")";
  if (announced) {
    std::string where = "during the transfer: " + frm.lableDownLoad.Caption() + " " +
                        std::to_string(frm.pb1.Position()) + "%";
    if (!frm.lableFlashWrite.Caption().empty())
      where += ", " + frm.lableFlashWrite.Caption() + " " + std::to_string(frm.pb2.Position()) + "%";
    // "(23552 / 65536)" once the first block has gone.
    if (frm.labelFileSize.Caption().find_first_of("0123456789") != std::string::npos)
      where += ", bytes " + frm.labelFileSize.Caption();
    return where;
  }
  if (frm.VaComm1.IsOpen()) return "while waiting for a box on " + frm.VaComm1.DeviceName() + ", no transfer begun";
  return "with the port " + frm.VaComm1.DeviceName() + " closed, no transfer begun";
}

// One session: the engine's window on the system's loop, rendered on the
// terminal and kept in the session log.
class TerminalSession {
 public:
  explicit TerminalSession(const TerminalOptions& options)
      : o_(options), bars_(!o_.quiet_progress && IsTerminal(stderr)), screen_(bars_, &ConsoleColumns),
        loop_(CreateSystemEventLoop()), ui_([this](const std::string& w, const std::string& t) { Note(w, t); }) {
    // Start-up makes the file's folder the current directory, so a file
    // named from here is named by its full path.
    if (o_.file) o_.file = AbsolutePath(*o_.file);
    ui_.on_close = [this] { Finish(0); };
  }

  // 0 transfer done, 1 failed, 3 timed out, 130 interrupted.
  int Run() {
    if (!OpenOutputs()) return 1;
    TMainFrm frm(*port_, ui_, *store_);
    frm_ = &frm;
    log_.Session("stbupgrade run: port " + o_.port.value_or("as stored") + ", file " + o_.file.value_or("as stored") +
                 ", transfer " + o_.transfer);
    RenderControls();
    TTimerBinding timer(*loop_, frm.Timer1);
    TTimerBinding silence(*loop_, frm.tmSilence);
    TConsoleEvents console(*loop_);
    WatchConsole(console);
    StartUp();
    if (o_.timeout > 0)
      loop_->StartTimer(static_cast<int>(o_.timeout * 1000), false, [this] { Finish(outcome_ >= 0 ? outcome_ : 3); });
    if (status_ < 0) loop_->Run();
    // Leaving: the window's close writes the settings.
    frm.Close();
    screen_.Finish();
    const int result = status_ < 0 ? 0 : status_;
    log_.Session("session ended with status " + std::to_string(result));
    return result;
  }

 private:
  // The session log, the line trace, the settings and the port.
  bool OpenOutputs() {
    std::string error;
    if (o_.log && !log_.Open(o_.log_file.empty() ? DefaultSessionLogPath() : o_.log_file, error))
      Note("stbupgrade", error);
    if (!o_.trace_file.empty()) {
      trace_.open(o_.trace_file, std::ios::binary | std::ios::app);
      if (!trace_) {
        std::fprintf(stderr, "stbupgrade run: cannot write the trace file %s: %s\n", ForStderr(o_.trace_file).c_str(),
                     std::strerror(errno));
        return false;
      }
    }
    try {
      file_store_ = o_.settings.empty() ? CreateSystemSettingsStore() : CreateFileSettingsStore(o_.settings);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "stbupgrade: %s\n", ForStderr(e.what()).c_str());
      return false;
    }
    store_ = std::make_unique<OverridingStore>(*file_store_, o_);
    system_port_ = CreateSystemSerialPort(*loop_);
    if (trace_.is_open()) traced_ = std::make_unique<TracingSerialPort>(*system_port_, trace_);
    port_ = traced_ ? traced_.get() : system_port_.get();
    return true;
  }

  // The log on standard output; banners, the status line and the bars on
  // standard error; the ends of transfers.
  void RenderControls() {
    TMainFrm& frm = *frm_;
    frm.Memo2.OnChanged = [this, &frm](TControl&, TChange c) {
      if (c != TChange::LineAdded) return;
      screen_.LogLine(frm.Memo2.Lines().back());
      log_.Line(frm.Memo2.Lines().back());
    };
    // An error report (a file that cannot be opened or created, a header
    // that does not read) ends the transfer too: it leaves the box waiting.
    frm.OnTransferEnd = [this](const TTransferEnd& end) {
      announced_ = false;
      outcome_ = end.Done() ? 0 : 1;
      if (o_.once) Finish(outcome_);
    };
    // A box that announces itself begins the next transfer.
    frm.OnTargetMessage = [this](std::string_view keyword) {
      if (keyword != "REQUEST_MODE" && keyword != "BL_FLASH_END") return;
      outcome_ = -1;
      announced_ = true;
    };
    banner_ = frm.lblLogoName.Caption();
    frm.lblLogoName.OnChanged = [this, &frm](TControl&, TChange) {
      if (frm.lblLogoName.Caption() == banner_) return;
      banner_ = frm.lblLogoName.Caption();
      Note("banner", banner_);
    };
    // The status line: each transfer's one-line result, a silent box, a lost line.
    frm.StatusBar1.OnChanged = [this, &frm](TControl&, TChange) {
      if (!frm.StatusBar1.SimpleText().empty()) Note("status", frm.StatusBar1.SimpleText());
    };
    if (bars_)
      for (TControl* c : std::initializer_list<TControl*>{&frm.pb1, &frm.pb2, &frm.labelFileSize, &frm.lableDownLoad,
                                                         &frm.lableFlashWrite})
        c->OnChanged = [this](TControl&, TChange) { DrawBars(); };
    frm.cbPort.SetItems(PortListEntries(SystemPortNames()));
  }

  // Stop requests, resizes and key presses are the session's from its start.
  // Ctrl+C says where the transfer stood; SIGTERM ends as the session would.
  void WatchConsole(TConsoleEvents& console) {
    console.WatchStopRequests([this](TStopRequest request) {
      if (request == TStopRequest::Terminate) return Finish(o_.once ? 3 : 0);
      Note("interrupted", Standing(*frm_, announced_, outcome_ >= 0));
      Finish(kInterruptedStatus);
    });
    if (bars_) console.WatchResize([this] { screen_.Resized(); });
    if (o_.read_keys && !o_.once) console.ReadKeys([this](char c) { frm_->KeyPress(c == '\n' ? '\r' : c); });
  }

  // Start-up as in the window, then the keys, then the transfer's mode command.
  void StartUp() {
    TMainFrm& frm = *frm_;
    frm.Create();
    for (char c : o_.keys) frm.KeyPress(c);
    if (o_.transfer == "db-upload") {
      frm.Guard([&] { frm.rdDbtoPCClick(); });
      // An upload needs no image: open the port and poll all the same.
      if (!port_->IsOpen()) frm.Guard([&] { frm.SpeedButton1Click(); });
    } else if (o_.transfer == "db-download") {
      frm.Guard([&] { frm.rdDBtoSTBClick(); });
    }
    if (o_.once && !port_->IsOpen()) Finish(1);
    if (bars_) DrawBars();
  }

  void DrawBars() {
    const TMainFrm& f = *frm_;
    screen_.Progress({f.lableDownLoad.Caption(), f.pb1.Position(), f.lableFlashWrite.Caption(), f.pb2.Position(),
                      f.labelFileSize.Caption()});
  }

  void Note(const std::string& what, const std::string& text) {
    screen_.Note(what, text);
    log_.Note(what, text);
  }

  void Finish(int code) {
    if (status_ >= 0) return;
    status_ = code;
    loop_->Quit(0);  // once the running handler has returned
  }

  TerminalOptions o_;
  bool bars_;
  TerminalScreen screen_;
  SessionLog log_;
  std::ofstream trace_;
  std::unique_ptr<IEventLoop> loop_;
  TerminalUi ui_;
  std::unique_ptr<ISettingsStore> file_store_;
  std::unique_ptr<OverridingStore> store_;
  std::unique_ptr<ISerialPort> system_port_;
  std::unique_ptr<TracingSerialPort> traced_;
  ISerialPort* port_ = nullptr;
  TMainFrm* frm_ = nullptr;
  std::string banner_;
  int status_ = -1;
  int outcome_ = -1;        // the latest transfer's end: 0 done, 1 failed, -1 none
  bool announced_ = false;  // the box has announced itself: a transfer runs
};

}  // namespace

int RunTerminalSession(const TerminalOptions& options) {
  TerminalSession session(options);
  return session.Run();
}

int RunTerminal(const Args& args) {
  TerminalOptions o;
  std::string error;
  bool help = false;
  if (!ParseTerminalOptions(args, o, error, help)) {
    std::fprintf(stderr, "stbupgrade run: %s (see stbupgrade run --help)\n", ForStderr(error).c_str());
    return 2;
  }
  if (help) {
    std::fputs(kTerminalHelp, stdout);
    return 0;
  }
  return RunTerminalSession(o);
}

}  // namespace stb::app
