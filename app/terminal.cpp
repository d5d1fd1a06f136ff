#include "app/terminal.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "main/main_window.h"
#include "platform/console_events.h"
#include "platform/errors.h"
#include "platform/event_loop.h"
#include "platform/file_stream.h"
#include "serial/port_list.h"

namespace stb::app {

const char* const kTerminalHelp =
    "usage: stbupgrade run [--port DEV] [--file FILE] [--transfer upgrade|db-upload|db-download]\n"
    "                      [--keys TEXT] [--once] [--timeout SECONDS] [--settings FILE]\n"
    "\n"
    "Runs the upgrade tool in a terminal. Start-up is the window's: the settings come\n"
    "from the store (--settings FILE, default ~/.config/stbupgrade/settings.ini; an absent\n"
    "file is a first run), Upgrade mode is entered, the image is loaded and the port opened.\n"
    "\n"
    "  --port DEV        serial port to use instead of the stored one: COM1..COM4\n"
    "                    (/dev/ttyS0..3) or any device path, e.g. /dev/ttyUSB0\n"
    "  --file FILE       image or packed database file instead of the stored one\n"
    "  --transfer MODE   upgrade (default), db-upload (box to PC) or db-download (PC to box)\n"
    "  --keys TEXT       characters typed after start-up (operator key sequences)\n"
    "  --once            exit when the first transfer ends: status 0 after a finished\n"
    "                    upgrade or database upload, 1 after a failure (\"Upgrade Fail\",\n"
    "                    \"DownLoad Failed\", \"Flash CRC Check BAD !!!\", a file that\n"
    "                    cannot be opened, created or decoded), a port that does not\n"
    "                    open or an image that cannot be loaded\n"
    "  --timeout SECS    exit when the time is up: status 3 when the transfer has not\n"
    "                    ended by then, else the status of its end as with --once\n"
    "  --settings FILE   settings file to read and write\n"
    "\n"
    "Standard output carries the log, one line per log line. Standard error carries\n"
    "message boxes (\"message: TEXT\"), banner texts (\"banner: TEXT\") and, on a\n"
    "terminal, the two progress bars. Without --once the tool runs until SIGINT or\n"
    "SIGTERM (status 0; with --once status 3, the transfer not having ended); keys\n"
    "typed on a terminal go to the tool (Enter restarts Upgrade mode while the port\n"
    "is closed). For db-upload without a usable image the port is opened and polled\n"
    "all the same. A wrong option gets a one-line error and status 2.\n";

bool ParseTerminalOptions(const Args& args, TerminalOptions& o, std::string& error, bool& help) {
  help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      help = true;
      return true;
    } else if (a == "--port") {
      if (!value(v)) return false;
      o.port = v;
    } else if (a == "--file") {
      if (!value(v)) return false;
      o.file = v;
    } else if (a == "--transfer") {
      if (!value(v)) return false;
      if (v != "upgrade" && v != "db-upload" && v != "db-download") {
        error = "unknown transfer '" + v + "' (upgrade, db-upload or db-download)";
        return false;
      }
      o.transfer = v;
    } else if (a == "--keys") {
      if (!value(o.keys)) return false;
    } else if (a == "--once") {
      o.once = true;
    } else if (a == "--timeout") {
      if (!value(v)) return false;
      char* end = nullptr;
      o.timeout = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(o.timeout > 0) || o.timeout > 1e6) {
        error = "--timeout needs a positive number of seconds, not '" + v + "'";
        return false;
      }
    } else if (a == "--settings") {
      if (!value(o.settings)) return false;
    } else {
      error = "unknown option '" + a + "'";
      return false;
    }
  }
  return true;
}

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

// Output: the log on stdout, the rest on stderr; the bars only on a terminal.
class Screen {
 public:
  explicit Screen(bool bars) : bars_(bars) {}
  void LogLine(const std::string& line) {
    ClearBars();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    Redraw();
  }
  void Note(const std::string& what, const std::string& text) {
    ClearBars();
    std::fprintf(stderr, "%s: %s\n", what.c_str(), text.c_str());
    std::fflush(stderr);
    Redraw();
  }
  void Bars(const std::string& l1, int p1, const std::string& l2, int p2, const std::string& size) {
    l1_ = l1, l2_ = l2, p1_ = p1, p2_ = p2, size_ = size;
    Redraw();
  }
  void Finish() { ClearBars(); }

 private:
  static std::string Bar(int p) {
    const int width = 24;
    const int filled = p * width / 100;
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') + "]";
  }
  void Redraw() {
    if (!bars_) return;
    std::fprintf(stderr, "\r\033[K%-11s %s %3d%%  %-11s %s %3d%%  %s", l1_.c_str(), Bar(p1_).c_str(), p1_,
                 l2_.c_str(), Bar(p2_).c_str(), p2_, size_.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  void ClearBars() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }
  bool bars_;
  bool drawn_ = false;
  std::string l1_, l2_, size_;
  int p1_ = 0, p2_ = 0;
};

class TerminalUi : public IUiServices {
 public:
  explicit TerminalUi(Screen& screen) : screen_(screen) {}
  // A box's detail (the cause of a failure) follows it on a line of its own.
  void ShowMessage(const std::string& text) override { ShowMessage(text, {}); }
  void ShowMessage(const std::string& text, const std::string& detail) override {
    screen_.Note("message", text);
    if (!detail.empty()) screen_.Note("cause", detail);
    if (on_message) on_message(text);
  }
  void Beep() override {}
  bool ExecuteOpenDialog(TOpenDialog&) override { return false; }
  void ShowException(const std::string& text) override { ShowException(text, {}); }
  void ShowException(const std::string& text, const std::string& detail) override {
    screen_.Note("message", text);
    if (!detail.empty()) screen_.Note("cause", detail);
    if (on_exception) on_exception(text);
  }
  void CloseMainWindow() override { if (on_close) on_close(); }
  std::function<void(const std::string&)> on_message;
  std::function<void(const std::string&)> on_exception;
  std::function<void()> on_close;

 private:
  Screen& screen_;
};


}  // namespace

int RunTerminalSession(const TerminalOptions& options) {
  // Start-up makes the file's folder the current directory, so a file named
  // from here is named by its full path.
  TerminalOptions o = options;
  if (o.file) o.file = AbsolutePath(*o.file);
  const bool bars = !o.quiet_progress && ::isatty(2);
  Screen screen(bars);
  const std::unique_ptr<IEventLoop> loop = CreateSystemEventLoop();
  int status = -1;
  auto finish = [&](int code) {
    if (status >= 0) return;
    status = code;
    // Leaves the loop once the running handler has returned.
    loop->Quit(0);
  };
  // How the latest transfer ended: 0 done, 1 failed, -1 not ended (or none
  // yet). With --once its end ends the session.
  int outcome = -1;
  auto ended = [&](int code) {
    outcome = code;
    if (o.once) finish(code);
  };
  TerminalUi ui(screen);
  ui.on_close = [&] { finish(0); };

  std::unique_ptr<ISettingsStore> file_store;
  try {
    file_store = o.settings.empty() ? CreateSystemSettingsStore() : CreateFileSettingsStore(o.settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stbupgrade: %s\n", e.what());
    return 1;
  }
  OverridingStore store(*file_store, o);
  const std::unique_ptr<ISerialPort> port = CreateSystemSerialPort(*loop);
  TMainFrm frm(*port, ui, store);

  // Render the controls.
  frm.Memo2.OnChanged = [&](TControl&, TChange c) {
    if (c != TChange::LineAdded) return;
    const std::string& line = frm.Memo2.Lines().back();
    screen.LogLine(line);
  };
  // An error report (a file that cannot be opened or created, a header that
  // does not read) ends the transfer too: it leaves the box waiting for nothing.
  frm.OnTransferEnd = [&](const TTransferEnd& end) { ended(end.Done() ? 0 : 1); };
  std::string banner = frm.lblLogoName.Caption();
  frm.lblLogoName.OnChanged = [&](TControl&, TChange) {
    if (frm.lblLogoName.Caption() == banner) return;
    banner = frm.lblLogoName.Caption();
    screen.Note("banner", banner);
  };
  auto bars_changed = [&](TControl&, TChange) {
    screen.Bars(frm.lableDownLoad.Caption(), frm.pb1.Position(), frm.lableFlashWrite.Caption(), frm.pb2.Position(),
                frm.labelFileSize.Caption());
  };
  if (bars) {
    frm.pb1.OnChanged = bars_changed;
    frm.pb2.OnChanged = bars_changed;
    frm.labelFileSize.OnChanged = bars_changed;
    frm.lableDownLoad.OnChanged = bars_changed;
    frm.lableFlashWrite.OnChanged = bars_changed;
  }
  TTimerBinding timer(*loop, frm.Timer1);
  frm.OnTargetMessage = [&](const std::string& keyword) {
    // A box that announces itself begins the next transfer.
    if (keyword == "REQUEST_MODE" || keyword == "BL_FLASH_END") outcome = -1;
  };
  frm.cbPort.SetItems(PortListEntries(SystemPortNames()));

  // Stop requests and key presses are the session's from its start.
  TConsoleEvents console(*loop);
  console.WatchStopRequests([&] { finish(o.once ? 3 : 0); });
  if (o.read_keys && !o.once) console.ReadKeys([&](char c) { frm.KeyPress(c == '\n' ? '\r' : c); });

  // Start-up as in the window, then the keys, then the transfer's mode command.
  frm.Create();
  for (char c : o.keys) frm.KeyPress(c);
  if (o.transfer == "db-upload") {
    frm.Guard([&] { frm.rdDbtoPCClick(); });
    // An upload needs no image: open the port and poll all the same.
    if (!port->IsOpen()) frm.Guard([&] { frm.SpeedButton1Click(); });
  } else if (o.transfer == "db-download") {
    frm.Guard([&] { frm.rdDBtoSTBClick(); });
  }
  if (o.once && !port->IsOpen()) finish(1);
  if (bars) bars_changed(frm.pb1, TChange::Property);

  if (o.timeout > 0)
    loop->StartTimer(static_cast<int>(o.timeout * 1000), false, [&] { finish(outcome >= 0 ? outcome : 3); });
  if (status < 0) loop->Run();
  // Leaving: the window's close writes the settings.
  frm.Close();
  screen.Finish();
  return status < 0 ? 0 : status;
}

int RunTerminal(const Args& args) {
  TerminalOptions o;
  std::string error;
  bool help = false;
  if (!ParseTerminalOptions(args, o, error, help)) {
    std::fprintf(stderr, "stbupgrade run: %s (see stbupgrade run --help)\n", error.c_str());
    return 2;
  }
  if (help) {
    std::fputs(kTerminalHelp, stdout);
    return 0;
  }
  return RunTerminalSession(o);
}

}  // namespace stb::app
