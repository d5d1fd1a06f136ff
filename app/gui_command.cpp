// The window program, stbupgrade-window: the upgrade tool's window, and the
// window demo. The window runs on Qt's loop through the event loop adapter,
// with the system's native serial port.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/commands.h"
#include "app/demo.h"
#include "app/main_frame_window.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/settings_store.h"
#include "serial/port_list.h"

namespace stb::app {

namespace {

// Without a display Qt would abort with a core dump; say so plainly instead.
bool DisplayAvailable() {
#if defined(_WIN32) || defined(__APPLE__)
  // Windows and macOS always have a display, so the check is skipped there.
  return true;
#else
  // Any one of the three variables set to a non-empty value counts as a display. QT_QPA_PLATFORM
  // counts too, because it chooses Qt's platform plugin itself.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  std::fprintf(stderr,
               "stbupgrade-window: no display to open the window on (DISPLAY is not set);\n"
               "use 'stbupgrade run' in a terminal, or run under a desktop or Xvfb\n");
  return false;
#endif
}

// The window of one engine, run until it is closed.
struct Window {
  // ports lists the system's ports; the list is read again each time the
  // operator opens it.
  Window(ISettingsStore& store, std::function<std::vector<std::string>()> ports)
      : port(CreateSystemSerialPort(loop)), frm(*port, ui, store), view(frm, loop) {
    // Members are built in declaration order: loop, then the port on that loop, then ui, then frm
    // over port and ui, then view over frm and loop. Each initializer uses members declared above
    // it, so that order must stay. The view exists only at this point, so ui gets its window here.
    ui.SetWindow(&view);
    // The list is filled once from ports now. The view keeps the lister and reads it again
    // whenever the list opens.
    frm.cbPort.SetItems(PortListEntries(ports()));
    view.SetPortLister(std::move(ports));
    // Closing the window quits the loop with 0, which Run then returns.
    QObject::connect(&view, &MainFrameWindow::Closed, &loop, [this] { loop.Quit(0); });
  }
  void Start() {
    view.Create();  // FormCreate runs before the window is first shown
    view.show();
  }
  TQtEventLoop loop;
  std::unique_ptr<ISerialPort> port;
  QtUiServices ui;
  TMainFrm frm;
  MainFrameWindow view;
};

}  // namespace

int RunGui(int argc, char** argv, const Args& args) {
  std::string settings;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--settings" && i + 1 < args.size()) {
      settings = args[++i];
    } else if (args[i] == "--version" || args[i] == "-V") {
      std::printf("stbupgrade-window %s %s\n", STB_PROGRAM_VERSION, kVersionText);
      return 0;
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::printf(
          "usage: stbupgrade-window [gui] [--settings FILE]\n"
          "       stbupgrade-window --version\n"
          "Opens the upgrade tool's window. The settings (last file, port) are kept in\n"
          "FILE, by default %s.\n",
          DefaultSettingsPath().c_str());
      return 0;
    } else {
      std::fprintf(stderr, "stbupgrade-window: unknown option '%s' (see stbupgrade-window --help)\n",
                   args[i].c_str());
      return 2;
    }
  }
  if (!DisplayAvailable()) return 1;
  // QApplication must exist before any widget is made, so it is created after the display check
  // and before the Window.
  QApplication app(argc, argv);
  // With no --settings file the system's settings store is used.
  std::unique_ptr<ISettingsStore> store =
      settings.empty() ? CreateSystemSettingsStore() : CreateFileSettingsStore(settings);
  Window w(*store, &SystemPortNames);
  w.Start();
  // Returns the status given to Quit: 0 once the window has been closed.
  return w.loop.Run();
}

int RunGuiDemo(int argc, char** argv, const DemoSetup& d, const std::string& screenshot) {
  if (!DisplayAvailable()) return 1;
  QApplication app(argc, argv);
  sim::TSimConfig config = d.config;
  config.no_acknowledge_delay_seconds = 2.5;  // time to see "Upgrade End!"
  sim::TSimTarget target(config);

  // The settings of a technician who last used the demo image on the
  // simulated box's line.
  std::vector<std::string> ports = SystemPortNames();
  // The slave path is appended so the list offers it. index is its position among the entries the
  // list will show; find gives entries.size() if PortListEntries left it out.
  ports.push_back(target.SlavePath());
  const std::vector<std::string> entries = PortListEntries(ports);
  const auto index = std::find(entries.begin(), entries.end(), target.SlavePath()) - entries.begin();
  // The demo's settings live in the demo folder, so RemoveDemo deletes them with the image, and
  // the operator's own settings are never touched.
  std::unique_ptr<ISettingsStore> store = CreateFileSettingsStore(d.folder + "/settings.ini");
  try {
    store->CreateKey(kSettingsKey);
    store->WriteString("FileName", d.image_path);
    store->WriteString("ComPort", target.SlavePath());
    store->WriteString("PortIndex", std::to_string(index));
    store->CloseKey();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stbupgrade demo: %s\n", e.what());
    return 1;
  }

  const std::string slave = target.SlavePath();
  // The lister holds its own copy of the slave path and adds it again on every refresh, so the
  // simulated line stays in a reread list.
  Window w(*store, [slave] {
    std::vector<std::string> now = SystemPortNames();
    now.push_back(slave);
    return now;
  });
  bool shot_saved = false;
  // Only an UPGRADE_SUCCESS keyword takes the picture, and only when a name was given. A failed
  // save leaves shot_saved false, so a later success message tries again.
  w.frm.OnTargetMessage = [&](std::string_view keyword) {
    if (keyword != "UPGRADE_SUCCESS" || screenshot.empty() || shot_saved) return;
    shot_saved = w.view.grab().save(QString::fromStdString(screenshot), "PNG");
    if (!shot_saved) std::fprintf(stderr, "stbupgrade demo: cannot write %s\n", screenshot.c_str());
  };

  std::printf("demo: simulated set-top box on %s; the window shows the upgrade\n", target.SlavePath().c_str());
  std::fflush(stdout);
  // The target starts before the window is created and shown.
  target.Start();
  QElapsedTimer clock;
  clock.start();
  w.Start();

  bool ok = false;
  bool reported = false;
  IEventLoop::TimerId watch = 0;
  // A repeating 100 ms timer polls the target. The first time it reports done, the timer stops
  // itself and the result is checked with the seconds since start. With a screenshot the window
  // then closes, which ends the loop through Closed. watch is set before the loop runs, so the
  // callback never sees 0.
  watch = w.loop.StartTimer(100, true, [&] {
    if (!target.Done()) return;
    w.loop.StopTimer(watch);
    reported = true;
    ok = CheckDemo(d, target.Result(), static_cast<double>(clock.elapsed()) / 1000.0);
    if (!screenshot.empty()) w.view.close();
  });
  w.loop.Run();
  // reported stays false when the operator closed the window before the target finished.
  if (!reported) {
    std::fprintf(stderr, "demo: the window was closed before the upgrade ended\n");
    return 1;
  }
  // With --screenshot, a picture that was never saved fails the demo even when the upgrade
  // succeeded.
  return ok && (screenshot.empty() || shot_saved) ? 0 : 1;
}

int RunWindowDemo(int argc, char** argv, const Args& args) {
  std::string screenshot;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--screenshot" && i + 1 < args.size()) {
      screenshot = args[++i];
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::printf(
          "usage: stbupgrade-window demo [--screenshot FILE.png]\n"
          "Upgrades a simulated set-top box on a pseudo-terminal in the window.\n"
          "--screenshot saves the window once the upgrade has ended and closes it.\n");
      return 0;
    } else {
      std::fprintf(stderr, "stbupgrade-window demo: unknown option '%s'\n", args[i].c_str());
      return 2;
    }
  }
  DemoSetup d;
  try {
    d = PrepareDemo();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stbupgrade demo: %s\n", e.what());
    return 1;
  }
  // The demo folder is removed whatever status RunGuiDemo returns.
  const int status = RunGuiDemo(argc, argv, d, screenshot);
  RemoveDemo(d);
  return status;
}

}  // namespace stb::app
