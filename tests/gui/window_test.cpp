// The window on Qt's offscreen platform, on the serial port double: what it
// shows after start-up in each edition, its layout, how it follows the
// program's changes of the controls and how the operator's clicks, typing and
// key presses reach the program.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/main_frame_window.h"
#include "main/main_window.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/testing/fakes.h"
#include "platform/testing/pump.h"
#include "serial/testing/fake_serial_port.h"
#include "sim/sim_target.h"

namespace {

namespace fs = std::filesystem;
using stb::TMainFrm;
using stb::app::MainFrameWindow;

// The UI double, whose close request closes the window as the real one does.
struct WindowUi : stb::testing::FakeUi {
  QWidget* window = nullptr;
  void CloseMainWindow() override {
    FakeUi::CloseMainWindow();
    if (window != nullptr) window->close();
  }
};

// Runs `act` as soon as the event loop of a modal dialog is running; `act`
// gets the dialog (null when none appeared within ten seconds).
void WhenModal(std::function<void(QWidget*)> act) {
  auto* poll = new QTimer(qApp);
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(poll, &QTimer::timeout, [poll, started, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr && started->elapsed() < 10000) return;
    poll->stop();
    poll->deleteLater();
    act(modal);
  });
  poll->start(10);
}

std::string Image(const std::string& model = "STB100") {
  const std::vector<uint8_t> payload(3000, 0x5A);
  const auto bytes = stb::sim::MakeImage(model, {1, 2, 3}, {0x0A, 0x0B, 0x0C}, {1, 0, 5}, 0, 'C', payload);
  return std::string(bytes.begin(), bytes.end());
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/stbupgrade-gui-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    process_dir_ = fs::current_path();
  }
  void TearDown() override {
    view.reset();
    frm.reset();
    EXPECT_EQ(fs::current_path(), process_dir_) << "a window changed the process's current directory";
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string WriteImage(const std::string& name, const std::string& model = "STB100") {
    std::ofstream(Path(name), std::ios::binary) << Image(model);
    return Path(name);
  }
  void StoreSettings(const std::string& file, const std::string& port = "COM1", const std::string& index = "0") {
    store.keys[stb::kSettingsKey] = {{"FileName", file}, {"ComPort", port}, {"PortIndex", index}};
  }

  // Builds the engine and its window, runs FormCreate and shows the window.
  void Start(const std::string& edition = "ZELT") {
    view.reset();
    frm = std::make_unique<TMainFrm>(port, ui, store, edition);
    frm->FCurrentDir = dir_;
    view = std::make_unique<MainFrameWindow>(*frm, loop);
    ui.window = view.get();
    view->Create();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  }

  template <class W>
  W* Find(const char* name) const {
    W* w = view->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QPlainTextEdit* Memo() const { return Find<QPlainTextEdit>("Memo2"); }
  QLabel* Banner() const { return Find<QLabel>("lblLogoName"); }
  QStringList MemoLines() const { return Memo()->toPlainText().split(QLatin1Char('\n')); }
  bool Logged(const std::string& line) const {
    const auto& l = frm->Memo2.Lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  // The widget's rectangle in the window's client coordinates.
  QRect InClient(const QWidget* w) const { return QRect(w->mapTo(view.get(), QPoint(0, 0)), w->size()); }

  // Runs the window's loop until done() holds or about ten seconds have passed.
  bool PumpUntil(const std::function<bool()>& done, int max_ms = 10000) {
    return stb::testing::PumpUntil(loop, done, max_ms);
  }

  stb::TQtEventLoop loop;
  stb::testing::FakeSerialPort port;
  WindowUi ui;
  stb::testing::MemorySettingsStore store;
  std::unique_ptr<TMainFrm> frm;
  std::unique_ptr<MainFrameWindow> view;

 private:
  std::string dir_;
  fs::path process_dir_;
};

// ---------------------------------------------------------------- editions

struct Edition {
  const char* edition;
  const char* caption;
  bool banner_shown;
  const char* banner_text;
  QColor banner_background;
  bool own_icon;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Edition& e, std::ostream* os) { *os << e.edition; }

class EditionStartUp : public WindowTest, public ::testing::WithParamInterface<Edition> {};

TEST_P(EditionStartUp, CaptionBannerAndIcon) {
  const Edition& e = GetParam();
  Start(e.edition);
  EXPECT_EQ(view->windowTitle().toStdString(), e.caption);

  QLabel* banner = Banner();
  EXPECT_EQ(banner->isVisible(), e.banner_shown);
  EXPECT_EQ(banner->text().toStdString(), e.banner_text);
  // Opaque, button-highlight text on the edition's background.
  EXPECT_TRUE(banner->autoFillBackground());
  EXPECT_EQ(banner->palette().color(QPalette::Window), e.banner_background);
  EXPECT_EQ(banner->palette().color(QPalette::WindowText), view->Resolve(stb::clBtnHighlight));
  EXPECT_EQ(banner->geometry(), Find<QLabel>("Image1")->geometry());
  // What shows beside the banner's text: the label's background, or the logo
  // when the label is hidden.
  const QImage shot = view->grab().toImage();
  const QPoint edge = InClient(banner).topLeft() + QPoint(4, 20);
  if (e.banner_shown) {
    EXPECT_EQ(shot.pixelColor(edge), e.banner_background);
  } else {
    EXPECT_NE(shot.pixelColor(edge), banner->palette().color(QPalette::Window));
  }

  const QIcon expected = e.own_icon ? MainFrameWindow::OwnIcon() : MainFrameWindow::MainIcon();
  const QIcon other = e.own_icon ? MainFrameWindow::MainIcon() : MainFrameWindow::OwnIcon();
  const QImage icon = view->windowIcon().pixmap(32, 32).toImage();
  EXPECT_EQ(icon, expected.pixmap(32, 32).toImage());
  EXPECT_NE(icon, other.pixmap(32, 32).toImage());
}

INSTANTIATE_TEST_SUITE_P(
    Editions, EditionStartUp,
    ::testing::Values(
        Edition{"ZELT", "UPGRADE TOOL (V2.06) 23-Dec-2002", true, "Simple and Speedy", QColor(128, 128, 128), false},
        Edition{"FACTORY", "FACTORY UPGRADE (V2.06) 23-Dec-2002", true, "FACTORY ONLY", QColor(0, 128, 0), false},
        Edition{"VALOTRON", "VALOTRON UPGRADE (V2.06) 23-Dec-2002", true, "VALOTRON", QColor(0, 128, 0), false},
        Edition{"QUARTZLINE", "QUARTZ LINE UPGRADE (V2.06) 23-Dec-2002", false, "Simple and Speedy",
                QColor(128, 128, 128), true},
        Edition{"zelt", "UPGRADE TOOL (V2.06) 23-Dec-2002", true, "Simple and Speedy", QColor(128, 128, 128),
                false}),
    [](const auto& info) { return std::string(info.param.edition) + (info.index == 4 ? "_Other" : ""); });

// ---------------------------------------------------------------- layout

TEST_F(WindowTest, LayoutTable) {
  Start();
  // A fixed client area without a maximise button, placed where the layout
  // puts it.
  EXPECT_EQ(view->size(), QSize(545, 475));
  EXPECT_EQ(view->minimumSize(), QSize(545, 475));
  EXPECT_EQ(view->maximumSize(), QSize(545, 475));
  EXPECT_FALSE(view->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(view->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(view->pos(), QPoint(273, 225));

  // Areas from top to bottom.
  const struct {
    const char* name;
    int top, bottom;
  } areas[] = {{"ToolBar1", 0, 29}, {"Panel3", 32, 125}, {"Panel4", 125, 223},
               {"Panel1", 223, 296}, {"Panel2", 296, 459}, {"StatusBar1", 459, 475}};
  for (const auto& a : areas) {
    const QRect r = InClient(Find<QWidget>(a.name));
    EXPECT_EQ(r.top(), a.top) << a.name;
    EXPECT_EQ(r.top() + r.height(), a.bottom) << a.name;
    EXPECT_EQ(r.left(), 0) << a.name;
    EXPECT_EQ(r.width(), 545) << a.name;
  }
  EXPECT_TRUE(Find<QStatusBar>("StatusBar1")->currentMessage().isEmpty());
  EXPECT_EQ(Memo()->size(), QSize(529, 153));

  // The tool bar: four controls left to right, buttons 23 high.
  const struct {
    const char* name;
    const char* text;
    int width;
  } tools[] = {{"bbFileOpen", "File Open", 75}, {"bbExit", "Exit", 75}, {"cbPort", "COM1", 82},
               {"bbConnect", "Connected", 118}};
  int left = -1;
  QWidget* tool_bar = Find<QWidget>("ToolBar1");
  for (const auto& t : tools) {
    QWidget* w = Find<QWidget>(t.name);
    EXPECT_EQ(w->parentWidget(), tool_bar) << t.name;
    EXPECT_EQ(w->width(), t.width) << t.name;
    EXPECT_EQ(w->height(), 23) << t.name;
    EXPECT_GT(w->x(), left) << t.name;
    EXPECT_TRUE(w->isVisible()) << t.name;
    left = w->x() + w->width() - 1;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_EQ(b->text().toStdString(), t.text);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      EXPECT_EQ(c->currentText().toStdString(), t.text);
    }
  }
  EXPECT_LE(left, 544);

  // The port list: "COM1" to "COM4" first; any other device may be typed.
  auto* ports = Find<QComboBox>("cbPort");
  EXPECT_TRUE(ports->isEditable());
  ASSERT_GE(ports->count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ports->itemText(i), QStringLiteral("COM%1").arg(i + 1));

  // The banner: the logo picture and the label over it, in bold italic.
  auto* image = Find<QLabel>("Image1");
  EXPECT_EQ(image->geometry(), QRect(0, 0, 545, 97));
  ASSERT_FALSE(image->pixmap().isNull());
  EXPECT_EQ(MainFrameWindow::Logo().size(), QSize(954, 165));
  const QFontInfo banner_font(Banner()->font());
  EXPECT_TRUE(QStringList({"Times New Roman", "Liberation Serif", "DejaVu Serif"}).contains(banner_font.family()))
      << banner_font.family().toStdString();
  EXPECT_EQ(banner_font.pixelSize(), 53);
  EXPECT_TRUE(banner_font.bold());
  EXPECT_TRUE(banner_font.italic());
  EXPECT_EQ(Banner()->alignment(), Qt::AlignCenter);

  // The file information: labels and editable edits in three rows, the
  // second edit of a row right of the first.
  const struct {
    const char* label;
    const char* text;
    const char* edit;
    int width;
    int row;
  } fields[] = {{"lableFileName", "File Name", "edFileName", 291, 0}, {"lableModel", "Model", "edModelName", 105, 0},
                {"lableHardVer", "Hardware", "edHV", 195, 1},         {"lableSoftVer", "Software", "edSV", 180, 1},
                {"lableFileType", "Type", "edType", 195, 2},          {"lableStartBlock", "StartBlock", "edStartBlock", 180, 2}};
  int row_top[3] = {-1, -1, -1};
  int row_right[3] = {-1, -1, -1};
  for (const auto& f : fields) {
    auto* label = Find<QLabel>(f.label);
    auto* edit = Find<QLineEdit>(f.edit);
    EXPECT_EQ(label->text().toStdString(), f.text);
    EXPECT_EQ(edit->width(), f.width) << f.edit;
    EXPECT_FALSE(edit->isReadOnly()) << f.edit;
    EXPECT_TRUE(edit->isEnabled()) << f.edit;
    EXPECT_TRUE(edit->text().isEmpty()) << f.edit;
    EXPECT_EQ(edit->palette().color(QPalette::Base), view->Resolve(stb::clInactiveBorder)) << f.edit;
    EXPECT_LT(label->x() + label->width(), edit->x() + 1) << f.edit;  // label left of its edit
    EXPECT_TRUE(InClient(edit).intersects(QRect(0, 125, 545, 98))) << f.edit;
    EXPECT_LE(InClient(edit).right(), 544) << f.edit;
    if (row_top[f.row] < 0) {
      row_top[f.row] = edit->y();
    } else {
      EXPECT_EQ(edit->y(), row_top[f.row]) << f.edit;
      EXPECT_GT(label->x(), row_right[f.row]) << f.edit;
    }
    row_right[f.row] = edit->x() + edit->width();
  }
  EXPECT_LT(row_top[0], row_top[1]);
  EXPECT_LT(row_top[1], row_top[2]);

  // The progress bars, smooth, and their labels.
  const struct {
    const char* label;
    const char* text;
    const char* bar;
  } bars[] = {{"lableDownLoad", "DownLoad", "pb1"}, {"lableFlashWrite", "Flash Write", "pb2"}};
  for (const auto& b : bars) {
    auto* bar = Find<QProgressBar>(b.bar);
    EXPECT_EQ(bar->size(), QSize(360, 16)) << b.bar;
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(Find<QLabel>(b.label)->text().toStdString(), b.text);
  }
  auto* size = Find<QLabel>("labelFileSize");
  EXPECT_EQ(size->text(), QStringLiteral("(  /  )"));
  EXPECT_GT(size->x(), Find<QProgressBar>("pb1")->geometry().right());
  EXPECT_LE(InClient(size).right(), 544);
  EXPECT_GE(size->width(), size->sizeHint().width());

  // The log: read-only, both scroll bars, an 11-pixel Verdana or its nearest
  // installed equivalent, and the focus.
  QPlainTextEdit* memo = Memo();
  EXPECT_EQ(memo->size(), QSize(529, 153));
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
  const QFontInfo log_font(memo->font());
  EXPECT_TRUE(QStringList({"Verdana", "DejaVu Sans", "Liberation Sans"}).contains(log_font.family()))
      << log_font.family().toStdString();
  EXPECT_EQ(log_font.pixelSize(), 11);
  EXPECT_EQ(QApplication::focusWidget(), memo);
}

// ---------------------------------------------------------------- model to view

TEST_F(WindowTest, ProgramChangesOfControlsShowInTheWidgets) {
  Start();
  // Label: text, colours, visibility.
  frm->lblLogoName.SetCaption("Downloading...");
  frm->lblLogoName.SetFontColor(stb::clBlack);
  frm->lblLogoName.SetColor(stb::clAqua);
  EXPECT_EQ(Banner()->text(), QStringLiteral("Downloading..."));
  EXPECT_EQ(Banner()->palette().color(QPalette::WindowText), QColor(0, 0, 0));
  EXPECT_EQ(Banner()->palette().color(QPalette::Window), QColor(0, 255, 255));
  frm->lblLogoName.SetVisible(false);
  EXPECT_FALSE(Banner()->isVisible());
  frm->lblLogoName.SetVisible(true);
  EXPECT_TRUE(Banner()->isVisible());
  frm->lableDownLoad.SetCaption("DB upload");
  EXPECT_EQ(Find<QLabel>("lableDownLoad")->text(), QStringLiteral("DB upload"));

  // Buttons and the port list: caption, visibility, enabled state.
  auto* connect_button = Find<QPushButton>("bbConnect");
  frm->bbConnect.SetCaption("Disconnected");
  frm->bbConnect.SetVisible(false);
  EXPECT_EQ(connect_button->text(), QStringLiteral("Disconnected"));
  EXPECT_FALSE(connect_button->isVisible());
  frm->EnableControls(false);
  for (const char* name : {"cbPort", "bbFileOpen", "bbExit"}) EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
  frm->EnableControls(true);
  for (const char* name : {"cbPort", "bbFileOpen", "bbExit"}) EXPECT_TRUE(Find<QWidget>(name)->isEnabled()) << name;

  // Edits and progress bars (positions clamped by the model).
  frm->edModelName.SetText("STB200");
  EXPECT_EQ(Find<QLineEdit>("edModelName")->text(), QStringLiteral("STB200"));
  const struct {
    long long set;
    int shown;
  } positions[] = {{37, 37}, {100, 100}, {250, 100}, {-5, 0}};
  for (const auto& p : positions) {
    frm->pb2.SetPosition(p.set);
    EXPECT_EQ(Find<QProgressBar>("pb2")->value(), p.shown) << p.set;
  }

  // The log: lines added, empty ones included, and cleared; its text colour.
  frm->Memo2.Clear();
  EXPECT_TRUE(Memo()->toPlainText().isEmpty());
  for (const char* line : {"", "", "COM1 Off !!! (\"Ent\" to On.)", "  ", "ende"}) frm->Memo2.Add(line);
  EXPECT_EQ(MemoLines(), QStringList({"", "", "COM1 Off !!! (\"Ent\" to On.)", "  ", "ende"}));
  // Lines that are not well-formed UTF-8 are shown byte by byte.
  const struct {
    std::string bytes;
    QString shown;
  } texts[] = {{"\xC3\xA4 ok", QString::fromUtf8("\xC3\xA4 ok")},
               {"\xEF\xBB\xBF" "bom", QChar(0xFEFF) + QStringLiteral("bom")},
               {"\xE4\xFC", QString::fromLatin1("\xE4\xFC")},
               {"\xE0\x80\xAF", QString::fromLatin1("\xE0\x80\xAF")},  // overlong
               {"\xED\xB0\x80", QString::fromLatin1("\xED\xB0\x80")},  // surrogate
               {"ab\xC3", QString::fromLatin1("ab\xC3")}};                 // cut short
  for (const auto& t : texts) {
    frm->Memo2.Clear();
    frm->Memo2.Add(t.bytes);
    EXPECT_EQ(Memo()->toPlainText(), t.shown) << t.bytes;
  }
  frm->Memo2.SetFontColor(stb::clWindowText);
  EXPECT_EQ(Memo()->palette().color(QPalette::Text), view->Resolve(stb::clWindowText));
  frm->Memo2.SetFontColor(stb::clRed);
  EXPECT_EQ(Memo()->palette().color(QPalette::Text), QColor(255, 0, 0));

  // The window: caption.
  frm->MainFrm.SetCaption("other");
  EXPECT_EQ(view->windowTitle(), QStringLiteral("other"));
}

TEST_F(WindowTest, MissingFileTurnsTheLogRedAndTheTimerPolls) {
  StoreSettings(Path("missing.bin"));
  Start();
  // The failed load cleared the log, logged the reason in red and kept the
  // port closed; polling runs but sends nothing.
  EXPECT_EQ(MemoLines(), QStringList({QString::fromStdString("\"" + Path("missing.bin") + "\""),
                                      " File open error, please open file first!"}));
  EXPECT_EQ(Memo()->palette().color(QPalette::Text), QColor(255, 0, 0));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(frm->Timer1.Running());

  // Opened without a control, the port gets the poll byte from the window's
  // timer until the program stops it.
  frm->SpeedButton1Click();
  ASSERT_TRUE(PumpUntil([&] { return port.Sent().find('\x1F') != std::string::npos; }));
  frm->Timer1.Stop();
  port.ClearSent();
  QTest::qWait(250);
  EXPECT_TRUE(port.sends.empty());
}

// ---------------------------------------------------------------- view to model

TEST_F(WindowTest, TypingInAnEditReachesItsTextButNotTheKeyHandler) {
  Start();
  auto* edit = Find<QLineEdit>("edFileName");
  const auto lines_before = frm->Memo2.Lines();
  QTest::keyClicks(edit, " /tmp/a.bin ");
  EXPECT_EQ(frm->edFileName.Text(), " /tmp/a.bin ");
  // Neither the supervisor sequence nor Enter (with the port closed) does
  // anything when typed into an edit.
  QTest::keyClicks(Find<QLineEdit>("edModelName"), "80619");
  QTest::keyClick(Find<QLineEdit>("edModelName"), Qt::Key_Return);
  EXPECT_EQ(frm->edModelName.Text(), "80619");
  EXPECT_FALSE(frm->FSupervisorMode);
  EXPECT_EQ(frm->Memo2.Lines(), lines_before);
  // A program change of the text does not disturb the operator's cursor when
  // it equals what is shown.
  edit->setCursorPosition(3);
  frm->edFileName.SetText(" /tmp/a.bin ");
  EXPECT_EQ(edit->cursorPosition(), 3);
}

TEST_F(WindowTest, KeysTypedInTheLogOrTheWindowReachTheKeyHandler) {
  Start();
  QPlainTextEdit* memo = Memo();
  ASSERT_EQ(QApplication::focusWidget(), memo);
  QTest::keyClicks(memo, "80619");
  EXPECT_TRUE(frm->FSupervisorMode);
  EXPECT_TRUE(Logged("Supervisor Mode"));
  // Read-only: typing does not change the log's text beyond what is logged.
  EXPECT_EQ(MemoLines().back(), QStringLiteral("Supervisor Mode"));

  // Enter, from the main or the keypad block, is character 13: with the
  // port closed it restarts Upgrade mode, which logs the operator mode again.
  for (auto [key, modifier] : {std::pair{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}}) {
    frm->Memo2.Add("marker");
    QTest::keyClick(memo, key, modifier);
    EXPECT_FALSE(Logged("marker"));
    EXPECT_TRUE(Logged(" File open error, please open file first!"));
  }

  // The window itself, when none of its controls takes the key.
  QTest::keyClicks(view.get(), "qoxim");
  EXPECT_TRUE(frm->FEngineerMode);
  EXPECT_TRUE(Logged("Engineer Mode"));
}

TEST_F(WindowTest, OperatorPortSelectionRunsThePortChangeAProgramSelectionDoesNot) {
  Start();
  auto* ports = Find<QComboBox>("cbPort");
  frm->cbPort.SetItemIndex(2);
  EXPECT_EQ(ports->currentIndex(), 2);
  EXPECT_TRUE(port.opened_devices.empty());

  // The wheel over the list moves the link only while the list has the focus.
  auto wheel_down = [&] {
    QWheelEvent wheel(QPointF(10, 10), ports->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(ports, &wheel);
  };
  ASSERT_EQ(QApplication::focusWidget(), Memo());
  wheel_down();
  EXPECT_EQ(frm->cbPort.ItemIndex(), 2);
  EXPECT_TRUE(port.opened_devices.empty());
  ports->setFocus();
  wheel_down();
  EXPECT_EQ(frm->cbPort.ItemIndex(), 3);
  EXPECT_EQ(port.opened_devices, std::vector<std::string>{"COM4"});
  frm->cbPort.SetItemIndex(2);
  port.ClosePort();
  port.opened_devices.clear();

  QTest::keyClick(ports, Qt::Key_Down);  // the operator picks "COM4"
  EXPECT_EQ(frm->cbPort.ItemIndex(), 3);
  ASSERT_EQ(port.opened_devices, std::vector<std::string>{"COM4"});
  EXPECT_TRUE(Logged("COM4 Connected !"));
  EXPECT_FALSE(Find<QPushButton>("bbConnect")->isVisible());

  // A failing port: the operator's choice shows the program's message box.
  port.fail_open = true;
  QTest::keyClick(ports, Qt::Key_Up);
  EXPECT_EQ(ui.messages, std::vector<std::string>{"This Port is not Available !!"});
  EXPECT_TRUE(Find<QPushButton>("bbConnect")->isVisible());
  EXPECT_EQ(Find<QPushButton>("bbConnect")->text(), QStringLiteral("Disconnected"));
}

// The operator types a device the list does not offer: it is used like a
// listed port, joins the list and shows as chosen.
TEST_F(WindowTest, ATypedPortIsUsedLikeAListedOne) {
  Start();
  auto* ports = Find<QComboBox>("cbPort");
  ports->setFocus();
  ports->lineEdit()->selectAll();
  QTest::keyClicks(ports->lineEdit(), QStringLiteral("/dev/pts/77"));
  EXPECT_TRUE(port.opened_devices.empty()) << "typing alone moves nothing";
  QTest::keyClick(ports->lineEdit(), Qt::Key_Return);

  EXPECT_EQ(port.opened_devices, std::vector<std::string>{"/dev/pts/77"});
  EXPECT_EQ(port.DeviceName(), "/dev/pts/77");
  EXPECT_TRUE(Logged("/dev/pts/77 Connected !"));
  EXPECT_EQ(frm->cbPort.Text(), "/dev/pts/77");
  EXPECT_EQ(ports->currentText(), QStringLiteral("/dev/pts/77"));
  EXPECT_EQ(ports->currentIndex(), ports->count() - 1);

  // Typing a listed port chooses that entry; blanks around it do not count.
  QTest::keyClick(ports->lineEdit(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(ports->lineEdit(), QStringLiteral(" COM2 "));
  QTest::keyClick(ports->lineEdit(), Qt::Key_Enter);
  EXPECT_EQ(port.DeviceName(), "COM2");
  EXPECT_EQ(frm->cbPort.ItemIndex(), 1);
  EXPECT_EQ(ports->currentText(), QStringLiteral("COM2"));

  // Closing stores the typed port like a chosen one.
  view->close();
  EXPECT_EQ(store.keys[stb::kSettingsKey]["ComPort"], "COM2");
  EXPECT_EQ(store.keys[stb::kSettingsKey]["PortIndex"], "1");
}

// The list is read again each time it opens; the port in use stays in it,
// also a stored one that the system does not list.
TEST_F(WindowTest, ThePortListIsReadAgainAndKeepsThePortInUse) {
  std::vector<std::string> system = {"/dev/ttyUSB0"};
  StoreSettings(WriteImage("stb.bin"), "/dev/pts/42", "5");
  frm.reset();
  view.reset();
  frm = std::make_unique<TMainFrm>(port, ui, store, "ZELT");
  view = std::make_unique<MainFrameWindow>(*frm, loop);
  view->SetPortLister([&] { return system; });
  ui.window = view.get();
  view->Create();
  view->show();
  auto* ports = Find<QComboBox>("cbPort");
  EXPECT_EQ(port.DeviceName(), "/dev/pts/42");
  EXPECT_EQ(ports->currentText(), QStringLiteral("/dev/pts/42")) << "shown, not blanked";
  EXPECT_EQ(frm->cbPort.Items(), (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0",
                                                           "/dev/pts/42"}));

  // An adapter is plugged in and another pulled: the list shows it when opened.
  system = {"/dev/ttyACM0"};
  ports->showPopup();
  EXPECT_EQ(frm->cbPort.Items(), (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "/dev/ttyACM0",
                                                           "/dev/pts/42"}));
  EXPECT_EQ(ports->currentText(), QStringLiteral("/dev/pts/42"));
  EXPECT_EQ(ports->itemText(4), QStringLiteral("/dev/ttyACM0"));
  ports->hidePopup();
  EXPECT_EQ(port.opened_devices, std::vector<std::string>{"/dev/pts/42"}) << "opening the list moves nothing";
}

// The status bar shows each transfer's result and keeps it through the
// restart that follows the box's normal start.
TEST_F(WindowTest, TheStatusBarKeepsTheResultAfterTheBoxsNormalStart) {
  StoreSettings(WriteImage("stb.bin"));
  Start();
  auto* status = Find<QStatusBar>("StatusBar1");
  for (const char* line : {"REQUEST_MODE\n", "UPGRADE_SUCCESS\n"}) port.Deliver(line);
  const QString result = status->currentMessage();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  Upgrade done  \\(STB100, HW 0A.0B.0C, SW 01.00.05\\)$"))
                  .match(result)
                  .hasMatch())
      << result.toStdString();
  EXPECT_TRUE(status->isVisible());
  EXPECT_GT(status->height(), QFontMetrics(status->font()).height());

  port.Deliver("NO_ACKNOWLEDGE with PC.\n");
  EXPECT_EQ(Banner()->text(), QStringLiteral("Disconnected !"));
  EXPECT_FALSE(Logged("Upgrade End"));
  EXPECT_EQ(status->currentMessage(), result);
  QTest::keyClick(Memo(), Qt::Key_Return);  // polling for the next box
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(status->currentMessage(), result);
}

// A line pulled during a transfer is said on the status bar at once; so is
// a box that has sent nothing for ten seconds.
TEST_F(WindowTest, TheStatusBarTellsALostLineAndASilentBox) {
  StoreSettings(WriteImage("stb.bin"));
  Start();
  auto* status = Find<QStatusBar>("StatusBar1");
  port.Deliver("REQUEST_MODE\n");
  port.now_ms += 10000;
  frm->tmSilence.Tick();
  EXPECT_TRUE(status->currentMessage().endsWith(QStringLiteral("  No data from the box for 10 seconds")))
      << status->currentMessage().toStdString();
  port.Vanish();
  EXPECT_TRUE(status->currentMessage().contains(QStringLiteral("  Line lost: COM1: the device is gone")))
      << status->currentMessage().toStdString();
}

TEST_F(WindowTest, ButtonsRunTheirHandlers) {
  const std::string image = WriteImage("stb.bin", "STB777");
  Start();
  ui.dialog_answers = {image};
  QTest::mouseClick(Find<QPushButton>("bbFileOpen"), Qt::LeftButton);
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].DefaultExt, "*.bin");
  EXPECT_EQ(Find<QLineEdit>("edFileName")->text().toStdString(), image);
  EXPECT_EQ(Find<QLineEdit>("edModelName")->text(), QStringLiteral("STB777"));
  EXPECT_EQ(port.open_calls, 1);

  // Connect, with the port closed (the box started its own software):
  // Upgrade mode again, and the port opens.
  EXPECT_FALSE(Find<QPushButton>("bbConnect")->isVisible());
  port.ClosePort();
  frm->bbConnect.SetCaption("Disconnected");
  frm->bbConnect.SetVisible(true);
  frm->Memo2.Add("marker");
  QTest::mouseClick(Find<QPushButton>("bbConnect"), Qt::LeftButton);
  EXPECT_FALSE(Logged("marker"));
  EXPECT_TRUE(port.IsOpen());
  EXPECT_FALSE(Find<QPushButton>("bbConnect")->isVisible());

  // A disabled button does nothing.
  frm->EnableControls(false);
  QTest::mouseClick(Find<QPushButton>("bbFileOpen"), Qt::LeftButton);
  EXPECT_EQ(ui.dialogs.size(), 1u);
}

// ---------------------------------------------------------------- commands

struct Command {
  int index;
  const char* text;
  QKeySequence keys;
  int transfer_mode;       // after the command
  const char* log_line;    // last line of the log after the command
};

const Command kCommands[] = {
    {1, "DB upload (STB to PC)", QKeySequence(Qt::CTRL | Qt::Key_D), 2, "[ DB upload mode. STB--->PC ]"},
    {2, "DB download (PC to STB)", QKeySequence(Qt::CTRL | Qt::Key_L), 3, "[ DB download mode. PC--->STB ]"},
    {0, "Upgrade", QKeySequence(Qt::CTRL | Qt::Key_U), 1, "[ Upgrade mode. ]"},
};

TEST_F(WindowTest, ModeCommandsFromTheBannerMenu) {
  Start();
  const auto& actions = view->ModeActions();
  ASSERT_EQ(actions.size(), 4u);
  QMenu* menu = Find<QMenu>("BannerMenu");
  for (const Command& c : kCommands) {
    // A right click on the banner opens the menu of commands.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 40), Banner()->mapToGlobal(QPoint(100, 40)));
    QApplication::sendEvent(Banner(), &event);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction* action = actions[static_cast<size_t>(c.index)];
    EXPECT_EQ(action->text().toStdString(), c.text);
    EXPECT_TRUE(menu->actions().contains(action));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(static_cast<int>(frm->FTransferMode), c.transfer_mode) << c.text;
    EXPECT_EQ(frm->Memo2.Lines(), std::vector<std::string>{c.log_line}) << c.text;
    EXPECT_TRUE(action->isChecked()) << c.text;
  }
  EXPECT_EQ(frm->lableDownLoad.Caption(), "Download");
  EXPECT_EQ(Find<QLabel>("lableDownLoad")->text(), QStringLiteral("Download"));
}

TEST_F(WindowTest, ModeCommandsFromTheirShortcuts) {
  Start();
  const auto& actions = view->ModeActions();
  ASSERT_EQ(actions.size(), 4u);
  // Wherever the focus is: the log, an edit, the port list.
  QWidget* targets[] = {Memo(), Find<QWidget>("edFileName"), Find<QWidget>("cbPort")};
  for (QWidget* target : targets) {
    target->setFocus();
    for (const Command& c : kCommands) {
      EXPECT_EQ(actions[static_cast<size_t>(c.index)]->shortcut(), c.keys);
      QTest::keySequence(target, c.keys);
      EXPECT_EQ(static_cast<int>(frm->FTransferMode), c.transfer_mode) << c.text << " in " << target->objectName().toStdString();
      EXPECT_EQ(frm->Memo2.Lines().back(), c.log_line) << c.text;
    }
  }
  // A shortcut is not a key press of the key handler: no control character
  // reached the matchers.
  EXPECT_EQ(frm->FSupervisorMatch, 1);
  // An edit leaves the window's command shortcuts to the window even where
  // the platform makes the same keys an editing key of its own (Ctrl+U on
  // X11 desktops). Shown with Undo, an editing key on every platform.
  auto claimed_by = [](QWidget* w) {
    QKeyEvent e(QEvent::ShortcutOverride, Qt::Key_Z, Qt::ControlModifier);
    e.setAccepted(false);
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
  };
  QLineEdit plain;
  plain.setText("x");
  ASSERT_TRUE(claimed_by(&plain));
  auto* edit = Find<QLineEdit>("edFileName");
  edit->setText("x");
  EXPECT_TRUE(claimed_by(edit));
  QAction undo_command(QStringLiteral("command"), view.get());
  undo_command.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  view->addAction(&undo_command);
  EXPECT_FALSE(claimed_by(edit));
  view->removeAction(&undo_command);

  // "Open port and poll": opens the port even without a usable image.
  EXPECT_EQ(actions[3]->text(), QStringLiteral("Open port and poll"));
  EXPECT_EQ(actions[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
  EXPECT_FALSE(port.IsOpen());
  frm->Timer1.Stop();
  QTest::keySequence(Memo(), actions[3]->shortcut());
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(frm->Timer1.Running());
}

// ---------------------------------------------------------------- close and settings

class CloseTest : public WindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseTest, ClosingRunsFormCloseOnceAndStoresTheSettings) {
  const bool by_exit_button = GetParam();
  const std::string image = WriteImage("stb.bin");
  Start();
  QSignalSpy closed(view.get(), &MainFrameWindow::Closed);
  QTest::keyClicks(Find<QLineEdit>("edFileName"), "  " + QString::fromStdString(image) + " ");
  QTest::keyClick(Find<QComboBox>("cbPort"), Qt::Key_Down);
  QTest::keyClick(Find<QComboBox>("cbPort"), Qt::Key_Down);
  store.writes.clear();
  if (by_exit_button) {
    QTest::mouseClick(Find<QPushButton>("bbExit"), Qt::LeftButton);
    EXPECT_EQ(ui.close_requests, 1);
  } else {
    view->close();
  }
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(store.writes, (std::vector<std::string>{"FileName", "ComPort", "PortIndex"}));
  EXPECT_EQ(store.keys[stb::kSettingsKey]["FileName"], image);
  EXPECT_EQ(store.keys[stb::kSettingsKey]["ComPort"], "COM3");
  EXPECT_EQ(store.keys[stb::kSettingsKey]["PortIndex"], "2");
  // A second close (the application's quit closing all windows) writes
  // nothing again.
  view->close();
  EXPECT_EQ(store.writes.size(), 3u);
  EXPECT_EQ(closed.count(), 1);

  // The next run starts where this one ended.
  port.ClosePort();
  port.opened_devices.clear();
  Start();
  EXPECT_EQ(Find<QComboBox>("cbPort")->currentText(), QStringLiteral("COM3"));
  EXPECT_EQ(Find<QLineEdit>("edFileName")->text().toStdString(), image);
  EXPECT_EQ(Find<QLineEdit>("edModelName")->text(), QStringLiteral("STB100"));
  EXPECT_EQ(port.opened_devices, std::vector<std::string>{"COM3"});
}

INSTANTIATE_TEST_SUITE_P(Window, CloseTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ExitButton" : "TitleBar"; });

// ---------------------------------------------------------------- services

TEST_F(WindowTest, OpenDialogIsARealFileDialogWithTheFilterEntries) {
  const std::string image = WriteImage("stb.bin", "STB321");
  stb::app::QtUiServices services;
  Start();
  services.SetWindow(view.get());

  stb::TOpenDialog dlg = frm->OD1;
  dlg.InitialDir = fs::path(image).parent_path().string();
  QStringList filters;
  QString suffix, folder;
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    filters = dialog->nameFilters();
    suffix = dialog->defaultSuffix();
    folder = dialog->directory().absolutePath();
    // The operator types the name (selectFile leaves a focused name field
    // alone, so the dialog's own field is filled in).
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(image));
    static_cast<QDialog*>(dialog)->accept();
    if (dialog->isVisible()) dialog->reject();  // let a failing test end
  });
  ASSERT_TRUE(services.ExecuteOpenDialog(dlg));
  EXPECT_EQ(dlg.FileName, image);
  EXPECT_EQ(filters, QStringList({"*.bin (Binary File) (*.bin)", "*.zdf (Zelt Data File) (*.zdf)",
                                  "*.zaf (Zelt Upgrade File) (*.zaf)"}));
  EXPECT_EQ(suffix, QStringLiteral("bin"));
  EXPECT_EQ(folder.toStdString(), fs::path(image).parent_path().string());

  WhenModal([](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    qobject_cast<QDialog*>(modal)->reject();
  });
  EXPECT_FALSE(services.ExecuteOpenDialog(dlg));
}

TEST_F(WindowTest, QtServicesShowModalBoxesAndCloseTheWindow) {
  stb::app::QtUiServices services;
  Start();
  services.SetWindow(view.get());
  QString text;
  bool modal_to_window = false;
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    text = box->text();
    modal_to_window = box->isModal() && box->parentWidget() == view.get();
    box->button(QMessageBox::Ok)->click();
  });
  services.ShowMessage("Serial Port Open Error");
  EXPECT_EQ(text, QStringLiteral("Serial Port Open Error"));
  EXPECT_TRUE(modal_to_window);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // A cause shows under the box's own text; a box raised before the window
  // was shown (at start-up) brings the window up first.
  view->hide();
  QString detail;
  bool window_shown = false;
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    text = box->text();
    detail = box->informativeText();
    window_shown = view->isVisible();
    box->button(QMessageBox::Ok)->click();
  });
  services.ShowMessage("Serial Port Open Error", "Cannot open COM1 (/dev/ttyS0): Permission denied");
  EXPECT_EQ(text, QStringLiteral("Serial Port Open Error"));
  EXPECT_EQ(detail, QStringLiteral("Cannot open COM1 (/dev/ttyS0): Permission denied"));
  EXPECT_TRUE(window_shown);

  // The close request of "Exit" closes the window, which runs FormClose.
  store.writes.clear();
  services.CloseMainWindow();
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(store.writes, (std::vector<std::string>{"FileName", "ComPort", "PortIndex"}));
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
