// "run" on Windows: the window's engine in a console, on the Windows event
// loop and the Win32 serial port. It stands in for the shared terminal
// session until that one runs on the event loop interface: the same options
// (but no progress bars), the log on standard output, message boxes and
// banner texts on standard error, and the same exit statuses: 0 the transfer
// finished, 1 it failed, 3 time ran out first.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/commands.h"
#include "main/main_window.h"
#include "platform/console_events.h"
#include "platform/file_stream.h"
#include "platform/settings_store.h"
#include "platform/win/win_event_loop.h"
#include "serial/port_list.h"
#include "serial/serial_port.h"

namespace stb::app {

namespace {

constexpr char kHelp[] =
    "usage: stbupgrade run [--port COMn] [--file FILE] [--transfer upgrade|db-upload|db-download]\n"
    "                      [--keys TEXT] [--once] [--timeout SECONDS]\n"
    "Runs the upgrade tool in the console. The settings come from the registry; --port\n"
    "and --file stand in for the stored port and file. With --once the tool exits when\n"
    "the first transfer ends: 0 finished, 1 failed; --timeout: 3 when it has not ended\n"
    "by then. Without --once it runs until Ctrl+C.\n";

struct TOptions {
  std::optional<std::string> port, file;
  std::string transfer = "upgrade", keys;
  bool once = false;
  double timeout = 0;
};

bool Parse(const Args& args, TOptions& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--once") {
      o.once = true;
    } else if (a == "--port" && has_value) {
      o.port = args[++i];
    } else if (a == "--file" && has_value) {
      o.file = args[++i];
    } else if (a == "--keys" && has_value) {
      o.keys = args[++i];
    } else if (a == "--transfer" && has_value) {
      o.transfer = args[++i];
      if (o.transfer != "upgrade" && o.transfer != "db-upload" && o.transfer != "db-download") {
        error = "unknown transfer '" + o.transfer + "' (upgrade, db-upload or db-download)";
        return false;
      }
    } else if (a == "--timeout" && has_value) {
      o.timeout = std::strtod(args[++i].c_str(), nullptr);
      if (!(o.timeout > 0)) {
        error = "--timeout needs a positive number of seconds";
        return false;
      }
    } else {
      error = "unknown option '" + a + "'" + (has_value ? "" : " or a missing value");
      return false;
    }
  }
  return true;
}

// The store as the window sees it, with --port and --file standing in for
// the stored values; with either, a first run makes the key first.
class OverridingStore : public ISettingsStore {
 public:
  OverridingStore(ISettingsStore& inner, const TOptions& o) : inner_(inner), o_(o) {}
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
  const TOptions& o_;
};

class ConsoleUi : public IUiServices {
 public:
  void ShowMessage(const std::string& text) override { Note(text); }
  void Beep() override {}
  bool ExecuteOpenDialog(TOpenDialog&) override { return false; }
  void ShowException(const std::string& text) override { Note(text); }
  void CloseMainWindow() override {
    if (on_close) on_close();
  }
  std::function<void()> on_close;

 private:
  static void Note(const std::string& text) {
    std::fprintf(stderr, "message: %s\n", text.c_str());
    std::fflush(stderr);
  }
};

}  // namespace

int RunTerminal(int, char**, const Args& args) {
  TOptions o;
  std::string error;
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (!Parse(args, o, error)) {
    std::fprintf(stderr, "stbupgrade run: %s (see stbupgrade run --help)\n", error.c_str());
    return 2;
  }
  // Start-up makes the file's folder the current directory, so a file named
  // from here is named by its full path.
  if (o.file) o.file = AbsolutePath(*o.file);

  const std::unique_ptr<TWinEventLoop> loop = CreateWinEventLoop();
  const std::unique_ptr<ISettingsStore> registry = CreateSystemSettingsStore();
  OverridingStore store(*registry, o);
  const std::unique_ptr<ISerialPort> port = CreateSystemSerialPort(*loop);
  ConsoleUi ui;
  TMainFrm frm(*port, ui, store);

  int status = -1;  // the session's end, once decided
  int outcome = -1; // how the latest transfer ended: 0 done, 1 failed
  auto finish = [&](int code) {
    if (status >= 0) return;
    status = code;
    loop->Quit(code);
  };
  ui.on_close = [&] { finish(0); };
  frm.OnTransferEnd = [&](const TTransferEnd& end) {
    outcome = end.Done() ? 0 : 1;
    if (o.once) finish(outcome);
  };
  frm.OnTargetMessage = [&](const std::string& keyword) {
    if (keyword == "REQUEST_MODE" || keyword == "BL_FLASH_END") outcome = -1;  // the next transfer begins
  };
  frm.Memo2.OnChanged = [&](TControl&, TChange c) {
    if (c != TChange::LineAdded) return;
    std::fwrite(frm.Memo2.Lines().back().data(), 1, frm.Memo2.Lines().back().size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  std::string banner = frm.lblLogoName.Caption();
  frm.lblLogoName.OnChanged = [&](TControl&, TChange) {
    if (frm.lblLogoName.Caption() == banner) return;
    banner = frm.lblLogoName.Caption();
    std::fprintf(stderr, "banner: %s\n", banner.c_str());
    std::fflush(stderr);
  };
  TTimerBinding timer(*loop, frm.Timer1);
  std::vector<std::string> ports;
  for (const TPortInfo& p : ListSystemPorts()) ports.push_back(p.device);
  frm.cbPort.SetItems(PortListEntries(ports));

  // Ctrl+C ends the session: normally, or with 3 under --once (the transfer
  // has not ended). Keys typed in the console go to the window's handler.
  TConsoleEvents console(*loop);
  console.WatchStopRequests([&] { finish(o.once ? 3 : 0); });
  if (!o.once) console.ReadKeys([&](char c) { frm.KeyPress(c); });
  if (o.timeout > 0)
    loop->StartTimer(static_cast<int>(o.timeout * 1000), false, [&] { finish(outcome >= 0 ? outcome : 3); });

  frm.Create();
  for (char c : o.keys) frm.KeyPress(c);
  if (o.transfer == "db-upload") {
    frm.Guard([&] { frm.rdDbtoPCClick(); });
    if (!port->IsOpen()) frm.Guard([&] { frm.SpeedButton1Click(); });  // an upload needs no image
  } else if (o.transfer == "db-download") {
    frm.Guard([&] { frm.rdDBtoSTBClick(); });
  }
  if (o.once && !port->IsOpen()) finish(1);
  if (status < 0) loop->Run();
  frm.Close();  // the window's close writes the settings
  return status < 0 ? 0 : status;
}

}  // namespace stb::app
