// The window with the real serial backend against the simulated set-top box
// on a pseudo-terminal: a whole upgrade and a database upload as the operator
// sees them, and the modal message boxes that must not stop the line.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/main_frame_window.h"
#include "main/main_window.h"
#include "platform/testing/fakes.h"
#include "platform/testing/pump.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/port_list.h"
#include "sim/pty_line.h"
#include "sim/sim_target.h"

namespace {

namespace fs = std::filesystem;
using stb::TMainFrm;
using stb::app::MainFrameWindow;
using stb::sim::TSimConfig;
using stb::sim::TSimTarget;

// Watches for modal message boxes while the event loop runs (the loop of a
// box included): each box is handed to on_box, which dismisses it by
// returning true. Boxes left open longer than a minute are dismissed so that
// a failing test ends.
class BoxWatch {
 public:
  explicit BoxWatch(std::function<bool(QMessageBox*)> on_box) : on_box_(std::move(on_box)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { Check(); });
    poll_.start(10);
  }
  std::vector<std::string> texts;  // every box seen, in order

 private:
  void Check() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      current_ = nullptr;
      return;
    }
    if (box != current_) {
      current_ = box;
      texts.push_back(box->text().toStdString());
      opened_.start();
    }
    if (on_box_(box) || opened_.elapsed() > 60000) box->button(QMessageBox::Ok)->click();
  }
  std::function<bool(QMessageBox*)> on_box_;
  QTimer poll_;
  QMessageBox* current_ = nullptr;
  QElapsedTimer opened_;
};

class WindowTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/stbupgrade-guix-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    process_dir_ = fs::current_path();
  }
  void TearDown() override {
    view.reset();
    frm.reset();
    port.reset();
    target.reset();
    EXPECT_EQ(fs::current_path(), process_dir_) << "a window changed the process's current directory";
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The window of a technician whose last run used `file` on `device`; the
  // start-up opens the port when the file loads.
  void Start(const std::string& file, const std::string& device) {
    std::vector<std::string> system_ports = stb::SystemPortNames();
    system_ports.push_back(device);
    const auto entries = stb::PortListEntries(system_ports);
    const auto index = std::find(entries.begin(), entries.end(), device) - entries.begin();
    store.keys[stb::kSettingsKey] = {{"FileName", file}, {"ComPort", device}, {"PortIndex", std::to_string(index)}};
    port = stb::CreateSystemSerialPort(loop);
    frm = std::make_unique<TMainFrm>(*port, ui, store, "ZELT");
    view = std::make_unique<MainFrameWindow>(*frm, loop);
    ui.SetWindow(view.get());
    frm->cbPort.SetItems(entries);
    frm->OnTargetMessage = [this](std::string_view keyword) {
      if (on_message) on_message(std::string(keyword));
    };
    view->Create();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  // Starts the simulated box, then the window with the given file.
  void StartWithTarget(TSimConfig config, const std::string& file) {
    target = std::make_unique<TSimTarget>(config);
    target->Start();
    Start(file, target->SlavePath());
  }

  std::string WriteImage(const std::string& name, size_t payload_size) {
    std::vector<uint8_t> payload(payload_size);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto bytes = stb::sim::MakeImage("STB100", {1, 2, 3}, {0x0A, 0x0B, 0x0C}, {1, 0, 5}, 0, 'C', payload);
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }

  template <class W>
  W* Find(const char* name) const {
    W* w = view->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  bool Logged(const std::string& line) const {
    const auto& l = frm->Memo2.Lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  std::string LogText() const {
    std::string all;
    for (const auto& l : frm->Memo2.Lines()) all += l + "\n";
    return all;
  }
  QAction* Command(const char* text) const {
    for (QAction* a : view->ModeActions())
      if (a->text() == QLatin1String(text)) return a;
    ADD_FAILURE() << "no command " << text;
    return nullptr;
  }

  bool PumpUntil(const std::function<bool()>& done, int max_ms = 60000) {
    return stb::testing::PumpUntil(loop, done, max_ms);
  }

  stb::TQtEventLoop loop;
  stb::app::QtUiServices ui;
  stb::testing::MemorySettingsStore store;
  std::unique_ptr<TSimTarget> target;
  std::unique_ptr<stb::ISerialPort> port;
  std::unique_ptr<TMainFrm> frm;
  std::unique_ptr<MainFrameWindow> view;
  std::function<void(const std::string&)> on_message;

 private:
  std::string dir_;
  fs::path process_dir_;
};

TEST_F(WindowTransfer, UpgradeShowsProgressBannerAndTheBoxsNormalStart) {
  BoxWatch boxes([](QMessageBox*) { return true; });
  const std::string shot_path = std::string(STB_TEST_OUTPUT_DIR) + "/window_after_upgrade.png";
  fs::remove(shot_path);
  // What the widgets show once "UPGRADE_SUCCESS" has been handled.
  int pb1 = -1, pb2 = -1;
  QString banner;
  QColor banner_text, banner_background;
  bool shot_saved = false;
  on_message = [&](const std::string& keyword) {
    if (keyword != "UPGRADE_SUCCESS") return;
    pb1 = Find<QProgressBar>("pb1")->value();
    pb2 = Find<QProgressBar>("pb2")->value();
    auto* label = Find<QLabel>("lblLogoName");
    banner = label->text();
    banner_text = label->palette().color(QPalette::WindowText);
    banner_background = label->palette().color(QPalette::Window);
    shot_saved = view->grab().save(QString::fromStdString(shot_path), "PNG");
  };

  StartWithTarget(TSimConfig{}, WriteImage("stb.bin", 9 * 1024 + 100));
  EXPECT_TRUE(port->IsOpen());
  ASSERT_TRUE(PumpUntil([&] { return target->Done(); }));
  EXPECT_TRUE(target->Result().finished) << target->Result().error;
  EXPECT_EQ(target->Result().blocks_received, 12);

  EXPECT_EQ(pb1, 100);
  EXPECT_EQ(pb2, 100);
  EXPECT_EQ(banner, QStringLiteral("Upgrade End!"));
  EXPECT_EQ(banner_text, QColor(255, 255, 255));
  EXPECT_EQ(banner_background, QColor(0, 0, 255));

  // The box starts its own software: the window reports the port off.
  ASSERT_TRUE(PumpUntil([&] { return !port->IsOpen(); }, 10000)) << LogText();
  auto* label = Find<QLabel>("lblLogoName");
  EXPECT_EQ(label->text(), QStringLiteral("Disconnected !"));
  EXPECT_TRUE(label->isVisible());
  auto* connect_button = Find<QPushButton>("bbConnect");
  EXPECT_TRUE(connect_button->isVisible());
  EXPECT_EQ(connect_button->text(), QStringLiteral("Disconnected"));
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
  // The result stays on the status bar after the restart cleared the log.
  const QString status = Find<QStatusBar>("StatusBar1")->currentMessage();
  EXPECT_TRUE(status.endsWith(QStringLiteral("  Upgrade done  (STB100, HW 0A.0B.0C, SW 01.00.05)")))
      << status.toStdString();

  ASSERT_TRUE(shot_saved) << shot_path;
  const QImage shot(QString::fromStdString(shot_path));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), view->size() * view->devicePixelRatio());
}

TEST_F(WindowTransfer, DatabaseUploadEndsWithItsMessageBox) {
  bool box_was_modal = false;
  bool done_before_dismissal = false;
  BoxWatch boxes([&](QMessageBox* box) {
    box_was_modal = box->isModal() && box->parentWidget() == view.get();
    done_before_dismissal = Logged("DB saved on");
    return true;
  });
  TSimConfig config;
  config.transfer = TSimConfig::Transfer::DbUpload;
  // The stored file is gone: the start-up leaves the port closed.
  StartWithTarget(config, Path("gone.bin"));
  EXPECT_FALSE(port->IsOpen());

  Command("DB upload (STB to PC)")->trigger();
  EXPECT_EQ(frm->FTransferMode, stb::TTransferMode::DbUpload);
  EXPECT_EQ(Find<QLabel>("lableDownLoad")->text(), QStringLiteral("DB upload"));
  Command("Open port and poll")->trigger();
  EXPECT_TRUE(port->IsOpen());

  ASSERT_TRUE(PumpUntil([&] { return !boxes.texts.empty() && QApplication::activeModalWidget() == nullptr; }))
      << LogText();
  EXPECT_EQ(boxes.texts, std::vector<std::string>{"DB upload finished !"});
  EXPECT_TRUE(box_was_modal);
  EXPECT_TRUE(done_before_dismissal);
  ASSERT_TRUE(PumpUntil([&] { return target->Done(); }));
  EXPECT_TRUE(target->Result().finished) << target->Result().error;

  // No file was selected: the upload went to the temporary packed file in
  // the folder of the stored file, which the window now shows.
  EXPECT_TRUE(fs::exists(Path("~temp_db.zdf")));
  EXPECT_EQ(Find<QProgressBar>("pb1")->value(), 100);
  EXPECT_EQ(Find<QLineEdit>("edFileName")->text(), QStringLiteral("~temp_db.zdf"));
  EXPECT_TRUE(Find<QPushButton>("bbFileOpen")->isEnabled());
}

// A box opened while the line is busy: the event loop goes on delivering the
// poll timer's ticks and the receive events.
TEST_F(WindowTransfer, MessageBoxDoesNotStopTicksOrReceiving) {
  stb::sim::TPtyLine line;
  Start(Path("gone.bin"), line.SlavePath());
  Command("Open port and poll")->trigger();
  ASSERT_TRUE(port->IsOpen());
  uint8_t byte = 0;
  while (line.ReadByte(byte, 0.05) == stb::sim::TPtyLine::TStatus::Ok) {
  }  // what came before the box

  int polls_while_open = 0;
  bool logged_while_open = false;
  enum { Polls, Lines } step = Polls;
  BoxWatch boxes([&](QMessageBox*) {
    if (step == Polls) {
      while (line.ReadByte(byte, 0.002) == stb::sim::TPtyLine::TStatus::Ok)
        if (byte == 0x1F) ++polls_while_open;
      if (polls_while_open < 2) return false;
      line.Write("REQUEST_V200\n", 1);
      step = Lines;
      return false;
    }
    logged_while_open = Logged("-. Target loader version : 2.0.0");
    return logged_while_open;
  });
  ui.ShowMessage("Serial Port Open Error");
  EXPECT_EQ(boxes.texts, std::vector<std::string>{"Serial Port Open Error"});
  EXPECT_GE(polls_while_open, 2);
  EXPECT_TRUE(logged_while_open) << LogText();
  EXPECT_FALSE(frm->Timer1.Running());  // the loader's announcement stopped polling
}

// The program's own boxes are shown from its handlers, some of them from a
// receive event; the line must go on there too. Here a box opened when the
// boot loader announces itself stays open while the whole upgrade runs.
TEST_F(WindowTransfer, MessageBoxShownFromAReceiveEventDoesNotStopTheUpgrade) {
  bool finished_while_open = false;
  BoxWatch boxes([&](QMessageBox*) {
    finished_while_open = frm->pb2.Position() == 100 && Logged("Upgrade End");
    return finished_while_open;
  });
  TSimConfig config;
  config.send_no_acknowledge = false;
  config.timeout_seconds = 15;
  bool shown = false;
  on_message = [&](const std::string& keyword) {
    if (keyword != "REQUEST_MODE" || shown) return;
    shown = true;
    ui.ShowMessage("Downloading");
  };
  StartWithTarget(config, WriteImage("stb.bin", 5000));
  ASSERT_TRUE(PumpUntil([&] { return target->Done(); }));
  EXPECT_TRUE(shown);
  EXPECT_TRUE(finished_while_open) << LogText();
  EXPECT_TRUE(target->Result().finished) << target->Result().error;
}

}  // namespace

int main(int argc, char** argv) {
  // The window tests need no display: Qt's offscreen platform unless the
  // caller chose another.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
