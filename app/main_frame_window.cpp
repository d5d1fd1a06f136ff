/*
 * Builds the Qt window for the engine's form TMainFrm. Widgets at fixed pixel positions mirror the
 * form's controls, and each control redraws its widget through OnChanged, which Observe sets to a
 * render method. Input flows the other way: clicks, edits, port choices, menu commands and keys
 * call into the form, most through frm_.Guard. QtUiServices gives the engine message boxes, a beep
 * and the open dialog over this window. Text crosses between the engine's std::string and QString
 * in FromEngine and ToEngine. Create runs after construction and before the window is shown.
 */
#include "app/main_frame_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>

// The pictures are compiled into the static application library; a static
// library's resources must be registered by name.
static void RegisterPictures() { Q_INIT_RESOURCE(resources); }

namespace stb::app {

namespace {

// ---- Layout of the client area (545 x 475), in pixels.
constexpr int kClientWidth = 545;
constexpr int kClientHeight = 475;
constexpr int kWindowLeft = 273;
constexpr int kWindowTop = 225;

constexpr int kToolBarHeight = 29;
constexpr int kButtonTop = 3;
constexpr int kButtonHeight = 23;

// The panels stack without gaps: 32+93=125, 125+98=223, 223+73=296, 296+163=459, where the status
// bar starts, and 459+16=475, the client height.
constexpr QRect kPanel3(0, 32, kClientWidth, 93);     // banner
constexpr QRect kPanel4(0, 125, kClientWidth, 98);    // file information
constexpr QRect kPanel1(0, 223, kClientWidth, 73);    // progress
// The log's panel ends closer below the log than the layout had it, so that
// the status bar beneath is tall enough for a line of text.
constexpr QRect kPanel2(0, 296, kClientWidth, 163);   // log
constexpr QRect kStatusBar(0, 459, kClientWidth, 16);
constexpr QSize kMemo(529, 153);
constexpr QRect kPicture(0, 0, 545, 97);              // inside Panel3

// Inside the panels: a column of labels, then the edits and bars.
constexpr int kMargin = 8;
constexpr int kLabelWidth = 66;
constexpr int kFieldLeft = kMargin + kLabelWidth + 2;  // 76
constexpr int kEditHeight = 21;
// The rows are 29 pixels apart; the last edit ends at 67+21=88, inside the 98-pixel file panel.
constexpr int kRowTop[3] = {9, 38, 67};
constexpr int kBarTop[2] = {15, 43};
constexpr int kBarWidth = 360;
constexpr int kBarHeight = 16;

// Fonts: the layout's faces where the system has them, else their nearest
// free equivalents.
QString Family(const QStringList& wanted) {
  // Face names are compared without case. When none of the wanted faces is installed, the last
  // name is used anyway.
  const QStringList have = QFontDatabase::families();
  for (const QString& f : wanted)
    if (have.contains(f, Qt::CaseInsensitive)) return f;
  return wanted.back();
}

QFont PixelFont(const QStringList& wanted, int pixels, bool bold = false, bool italic = false) {
  QFont f(Family(wanted));
  // The size is set in pixels, not points, so the text keeps its size inside the fixed pixel
  // layout.
  f.setPixelSize(pixels);
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

QFont WindowFont() { return PixelFont({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 11); }
QFont BannerFont() { return PixelFont({"Times New Roman", "Liberation Serif", "DejaVu Serif"}, 53, true, true); }
QFont LogFont() { return PixelFont({"Verdana", "DejaVu Sans", "Liberation Sans"}, 11); }

// The character a key press types, as the window's key-press event sees it:
// Enter is a carriage return; keys without text type nothing.
bool KeyChar(const QKeyEvent* e, char& c) {
  // Enter on the main keyboard and on the keypad both type a carriage return.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    c = '\r';
    return true;
  }
  const QString text = e->text();
  // Only the first character counts, and only up to 0xFF, taken as one Latin-1 byte. For example,
  // é (0xE9) types byte 0xE9, while a character above 0xFF types nothing.
  if (text.isEmpty() || text[0].unicode() > 0xFF) return false;
  c = static_cast<char>(text[0].unicode());
  return true;
}

// The log: read-only; every key typed in it reaches the form's key-press
// handler, and none goes on to the window.
class LogView : public QPlainTextEdit {
 public:
  LogView(TMemo& model, QWidget* parent) : QPlainTextEdit(parent), model_(model) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    char c = 0;
    // The key reaches the form first. The read-only editor then still handles selection and
    // scrolling keys. Accepting it keeps it from the window's keyPressEvent, which would hand it
    // to the form a second time.
    if (KeyChar(e, c)) model_.KeyPress(c);
    QPlainTextEdit::keyPressEvent(e);
    e->accept();
  }

 private:
  TMemo& model_;
};

// True when the key press is the shortcut of one of the window's commands.
bool IsWindowCommand(const QWidget* w, const QKeyEvent* e) {
  // Only enabled actions of the top-level window count, and only on an exact match of the whole
  // combination.
  const QKeySequence pressed(e->keyCombination());
  for (const QAction* a : w->window()->actions())
    if (a->isEnabled() && a->shortcut().matches(pressed) == QKeySequence::ExactMatch) return true;
  return false;
}

// Edits and the port list keep the keys typed into them. An edit does not
// claim the window's command shortcuts for its own editing keys (on X11
// desktops Ctrl+U deletes the line), so the commands work wherever the focus
// is.
class EditBox : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  bool event(QEvent* e) override {
    // Ignoring the override leaves the combination to the window's action rather than the edit's
    // own editing key; returning true ends the edit's handling of the event.
    if (e->type() == QEvent::ShortcutOverride && IsWindowCommand(this, static_cast<QKeyEvent*>(e))) {
      e->ignore();
      return true;
    }
    return QLineEdit::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    QLineEdit::keyPressEvent(e);
    // Accepted whatever the edit did with it, so a key typed in an edit never reaches the window's
    // handler or the form's KeyPress.
    e->accept();
  }
};

// The port list. It takes a typed device path or COM name: Enter hands the
// text to `typed`. Each time it opens, `opening` reads the ports again. The
// wheel changes the port only while the list has the focus: scrolling over
// the tool bar must not move the link to another port.
class PortList : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void(const QString&)> typed;
  std::function<void()> opening;

  void showPopup() override {
    if (opening) opening();
    // Device paths are wider than the list itself.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * kMargin);
    QComboBox::showPopup();
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Enter in the editable list hands the typed text to the program and stops there; other keys
    // take the combo box's usual path and are then accepted.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && isEditable() && typed) {
      typed(currentText());
      e->accept();
      return;
    }
    QComboBox::keyPressEvent(e);
    e->accept();
  }
  void wheelEvent(QWheelEvent* e) override {
    // An ignored wheel event goes on to the parent, so the port list does not change.
    if (hasFocus()) {
      QComboBox::wheelEvent(e);
    } else {
      e->ignore();
    }
  }
};

QFrame* MakePanel(QWidget* parent, const char* name, const QRect& r, const QColor& colour) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  // A raised panel with a one-pixel line, its background filled with the given colour.
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(1);
  panel->setGeometry(r);
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, colour);
  panel->setPalette(pal);
  return panel;
}

QLabel* MakeLabel(QWidget* parent, TLabel& model, const QRect& r, Qt::Alignment align) {
  auto* label = new QLabel(parent);
  // The widget's object name is the control's own name.
  label->setObjectName(QString::fromStdString(model.Name()));
  label->setGeometry(r);
  label->setAlignment(align);
  return label;
}

void SetColour(QWidget* w, QPalette::ColorRole role, const QColor& c) {
  QPalette pal = w->palette();
  // The palette is reassigned only when the colour changes, because renders run on every change of
  // a control.
  if (pal.color(role) == c) return;
  pal.setColor(role, c);
  w->setPalette(pal);
}

}  // namespace

// ---------------------------------------------------------------- text

QString FromEngine(const std::string& s) {
  // Well-formed UTF-8 (plain ASCII included) is shown as such; anything else
  // (overlong forms, surrogates and stray bytes included) byte by byte, so
  // that every byte of a log line stays visible.
  const QByteArrayView bytes(s.data(), static_cast<qsizetype>(s.size()));
  // The whole string is decoded at once; a leading byte-order mark is removed. Any malformed
  // sequence makes the entire string fall back to Latin-1, one character per byte; for example,
  // the bytes 'A' 0xFF show as "Aÿ".
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QString text = utf8.decode(bytes);
  return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// toStdString gives UTF-8, so the engine receives typed text as UTF-8.
std::string ToEngine(const QString& s) { return s.toStdString(); }

QStringList QtNameFilters(const std::string& filter) {
  // The filter alternates descriptions and patterns separated by '|'. For example,
  // "Images|*.bin;*.img" becomes "Images (*.bin *.img)". A trailing description without patterns
  // is dropped, because each step needs a pair.
  const QStringList parts = FromEngine(filter).split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << parts[i] + QStringLiteral(" (") + patterns.simplified() + QLatin1Char(')');
  }
  return out;
}

// ---------------------------------------------------------------- services

void QtUiServices::SetWindow(QWidget* window) { window_ = window; }

void QtUiServices::ShowBox(QMessageBox::Icon icon, const std::string& text, const std::string& detail) {
  // A box raised while the window starts (a port that does not open) comes
  // after the window: the operator sees what it belongs to.
  if (window_ && !window_->isVisible()) window_->show();
  // The box is modal and parented to the window; without a window its title is "stbupgrade".
  QMessageBox box(icon, window_ ? window_->windowTitle() : QStringLiteral("stbupgrade"), FromEngine(text),
                  QMessageBox::Ok, window_);
  if (!detail.empty()) box.setInformativeText(FromEngine(detail));
  box.exec();
}

void QtUiServices::ShowMessage(const std::string& text) { ShowBox(QMessageBox::NoIcon, text, {}); }

void QtUiServices::ShowMessage(const std::string& text, const std::string& detail) {
  ShowBox(QMessageBox::NoIcon, text, detail);
}

void QtUiServices::Beep() { QApplication::beep(); }

bool QtUiServices::ExecuteOpenDialog(TOpenDialog& dlg) {
  QFileDialog dialog(window_, QString(), FromEngine(dlg.InitialDir));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(QtNameFilters(dlg.Filter));
  QString ext = FromEngine(dlg.DefaultExt);
  while (ext.startsWith(QLatin1Char('*')) || ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
  dialog.setDefaultSuffix(ext);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // Only the first selected file is returned, with native separators (backslashes on Windows).
  dlg.FileName = ToEngine(QDir::toNativeSeparators(dialog.selectedFiles().first()));
  return true;
}

void QtUiServices::ShowException(const std::string& text) { ShowBox(QMessageBox::Critical, text, {}); }

void QtUiServices::ShowException(const std::string& text, const std::string& detail) {
  ShowBox(QMessageBox::Critical, text, detail);
}

void QtUiServices::CloseMainWindow() {
  if (window_) window_->close();
}

// ---------------------------------------------------------------- window

QIcon MainFrameWindow::MainIcon() {
  // Each picture getter registers the resources first, so the pictures resolve whichever getter
  // runs first.
  RegisterPictures();
  QIcon icon;
  icon.addFile(QStringLiteral(":/main_icon_32.png"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/main_icon_64.png"), QSize(64, 64));
  return icon;
}

QIcon MainFrameWindow::OwnIcon() {
  RegisterPictures();
  return QIcon(QStringLiteral(":/window_icon.png"));
}

QPixmap MainFrameWindow::Logo() {
  RegisterPictures();
  return QPixmap(QStringLiteral(":/logo.png"));
}

// RGB colours are used as given. System colour kinds map to roles of the application palette,
// except InactiveBorder, which is a fixed light grey.
QColor MainFrameWindow::Resolve(TColor c) const {
  const QPalette pal = QApplication::palette();
  switch (c.kind) {
    case TColor::Kind::Rgb:
      return QColor(c.r, c.g, c.b);
    case TColor::Kind::BtnHighlight:
      return pal.color(QPalette::Light);
    case TColor::Kind::BtnFace:
      return pal.color(QPalette::Button);
    case TColor::Kind::InactiveBorder:
      return QColor(222, 222, 222);
    case TColor::Kind::Menu:
      return pal.color(QPalette::Window);
    case TColor::Kind::WindowText:
      return pal.color(QPalette::WindowText);
  }
  // Reached only with a kind outside the listed ones.
  return pal.color(QPalette::WindowText);
}

MainFrameWindow::MainFrameWindow(TMainFrm& frm, IEventLoop& loop, QWidget* parent)
    : QWidget(parent), frm_(frm), timer1_(loop, frm.Timer1), silence_(loop, frm.tmSilence) {
  setObjectName(QStringLiteral("MainFrm"));
  // The hints give a title, a system menu, minimize and close buttons, but no maximize button; the
  // fixed size below also prevents resizing.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  move(kWindowLeft, kWindowTop);
  setFont(WindowFont());
  setAutoFillBackground(true);
  SetColour(this, QPalette::Window, Resolve(clBtnFace));

  BuildToolBar();
  BuildBanner();
  BuildFileInfo();
  BuildProgress();
  BuildLog();
  BuildCommands();
  status_bar_ = new QStatusBar(this);
  status_bar_->setObjectName(QStringLiteral("StatusBar1"));
  status_bar_->setSizeGripEnabled(false);
  status_bar_->setGeometry(kStatusBar);
  // Observe renders at once, so the status bar shows the form's state from the start.
  Observe(frm_.StatusBar1, [this](TChange) { RenderStatus(); });

  Observe(frm_.MainFrm, [this](TChange) { RenderForm(); });

  // The log is the first control that takes the focus; the edits and the
  // port list follow it.
  memo2_->setFocus();
  // findChild finds the edits by the model names given in BuildFileInfo. Tab goes from the log
  // through the six edits to the port list.
  QWidget* order[] = {memo2_,
                      findChild<QWidget*>(QStringLiteral("edFileName")),
                      findChild<QWidget*>(QStringLiteral("edModelName")),
                      findChild<QWidget*>(QStringLiteral("edHV")),
                      findChild<QWidget*>(QStringLiteral("edSV")),
                      findChild<QWidget*>(QStringLiteral("edType")),
                      findChild<QWidget*>(QStringLiteral("edStartBlock")),
                      cb_port_};
  for (size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

MainFrameWindow::~MainFrameWindow() {
  // In Window the form is declared before this view and is destroyed after it, so every observed
  // control must lose its callback, which captures this.
  for (TControl* c : observed_) c->OnChanged = nullptr;
}

void MainFrameWindow::Create() {
  // The form is created first, then the list is filled from the lister.
  frm_.Create();
  RefreshPorts();
}

void MainFrameWindow::SetPortLister(std::function<std::vector<std::string>()> lister) {
  port_lister_ = std::move(lister);
}

void MainFrameWindow::RefreshPorts() {
  // Without a lister the list keeps what it holds. The refresh goes through the form's Guard, as
  // other calls from the window into the form do.
  if (port_lister_) frm_.Guard([this] { frm_.RefreshPortList(port_lister_()); });
}

void MainFrameWindow::Observe(TControl& control, std::function<void(TChange)> render) {
  // Renders once at once with Property, so the widget matches the control before any change
  // arrives. A control has one OnChanged, so observing it again replaces the first renderer.
  render(TChange::Property);
  control.OnChanged = [render = std::move(render)](TControl&, TChange change) { render(change); };
  observed_.push_back(&control);
}

void MainFrameWindow::BuildToolBar() {
  tool_bar_ = new QFrame(this);
  tool_bar_->setObjectName(QStringLiteral("ToolBar1"));
  tool_bar_->setGeometry(0, 0, kClientWidth, kToolBarHeight);

  // Left to right: Open at 0–75, a separator to 81, Exit to 156, a separator to 177, the port list
  // to 259, Connect to 377.
  auto button = [this](TButton& model, int x, int width) {
    auto* b = new QPushButton(tool_bar_);
    b->setObjectName(QString::fromStdString(model.Name()));
    b->setGeometry(x, kButtonTop, width, kButtonHeight);
    b->setFocusPolicy(Qt::NoFocus);  // tool bar buttons leave the focus where it is
    // The models are members of the form and outlive the buttons, so they are captured by
    // reference.
    connect(b, &QPushButton::clicked, this, [&model] { model.Click(); });
    Observe(model, [this, &model, b](TChange) { RenderButton(model, b); });
    return b;
  };
  auto separator = [this](const char* name, int x, int width) {
    auto* s = new QFrame(tool_bar_);
    s->setObjectName(QString::fromLatin1(name));
    s->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    s->setGeometry(x, kButtonTop, width, kButtonHeight);
  };

  int x = 0;
  bb_file_open_ = button(frm_.bbFileOpen, x, 75);
  x += 75;
  separator("ToolButton1", x, 6);
  x += 6;
  bb_exit_ = button(frm_.bbExit, x, 75);
  x += 75;
  separator("ToolButton2", x, 21);
  x += 21;
  auto* ports = new PortList(tool_bar_);
  cb_port_ = ports;
  cb_port_->setObjectName(QStringLiteral("cbPort"));
  cb_port_->setEditable(true);
  // With NoInsert typed text is never added to the list; it reaches the program only through Enter
  // and typed.
  cb_port_->setInsertPolicy(QComboBox::NoInsert);
  cb_port_->lineEdit()->setPlaceholderText(QStringLiteral("port"));
  cb_port_->setGeometry(x, kButtonTop, 82, kButtonHeight);
  // activated fires on the operator's choice only, not when RenderCombo sets the index.
  connect(cb_port_, &QComboBox::activated, this, [this](int i) { frm_.cbPort.Select(i); });
  ports->typed = [this](const QString& text) {
    frm_.Guard([this, text] { frm_.ChooseTypedPort(ToEngine(text)); });
    // Rendered afterwards even when the form reported no change, so the shown text is what the
    // program made of the typed one.
    RenderCombo();  // the text as the program took it
  };
  ports->opening = [this] { RefreshPorts(); };
  Observe(frm_.cbPort, [this](TChange) { RenderCombo(); });
  x += 82;
  bb_connect_ = button(frm_.bbConnect, x, 118);
}

void MainFrameWindow::BuildBanner() {
  panel3_ = MakePanel(this, "Panel3", kPanel3, Resolve(clMenu));
  image1_ = new QLabel(panel3_);
  image1_->setObjectName(QStringLiteral("Image1"));
  image1_->setGeometry(kPicture);
  image1_->setAlignment(Qt::AlignCenter);
  // The logo is scaled into 545×97 with its proportions kept. The name label made next covers the
  // same rectangle and lies on top of it.
  image1_->setPixmap(Logo().scaled(kPicture.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

  lbl_logo_name_ = MakeLabel(panel3_, frm_.lblLogoName, kPicture, Qt::AlignCenter);
  lbl_logo_name_->setFont(BannerFont());
  Observe(frm_.lblLogoName, [this](TChange) { RenderLabel(frm_.lblLogoName, lbl_logo_name_, true); });
}

void MainFrameWindow::BuildFileInfo() {
  QFrame* panel = MakePanel(this, "Panel4", kPanel4, Resolve(clMenu));
  // Right-column edits end at 545−8=537.
  const int right = kClientWidth - kMargin;
  struct Field {
    TLabel& label;
    TEdit& edit;
    int row;
    int left;   // of the label
    int width;  // of the edit
    bool right_column;
  };
  const Field fields[] = {
      {frm_.lableFileName, frm_.edFileName, 0, kMargin, 291, false},
      {frm_.lableModel, frm_.edModelName, 0, kFieldLeft + 291 + 8, 105, true},
      {frm_.lableHardVer, frm_.edHV, 1, kMargin, 195, false},
      {frm_.lableSoftVer, frm_.edSV, 1, kFieldLeft + 195 + 8, 180, true},
      {frm_.lableFileType, frm_.edType, 2, kMargin, 195, false},
      {frm_.lableStartBlock, frm_.edStartBlock, 2, kFieldLeft + 195 + 8, 180, true},
  };
  for (const Field& f : fields) {
    const int top = kRowTop[f.row];
    // Worked for the model field: edit left is 537−105=432, label left is 76+291+8=375, label
    // width is 432−2−375=55. Left-column edits all start at 76.
    const int edit_left = f.right_column ? right - f.width : kFieldLeft;
    const int label_width = f.right_column ? edit_left - 2 - f.left : kLabelWidth;
    QLabel* label = MakeLabel(panel, f.label, QRect(f.left, top, label_width, kEditHeight),
                              Qt::AlignLeft | Qt::AlignVCenter);
    TLabel& lm = f.label;
    Observe(lm, [this, &lm, label](TChange) { RenderLabel(lm, label, false); });

    auto* edit = new EditBox(panel);
    edit->setObjectName(QString::fromStdString(f.edit.Name()));
    edit->setGeometry(edit_left, top, f.width, kEditHeight);
    TEdit& em = f.edit;
    // textEdited fires only for the operator's edits, not for setText in RenderEdit, so rendering
    // never writes back into the model.
    connect(edit, &QLineEdit::textEdited, this, [&em](const QString& text) { em.SetText(ToEngine(text)); });
    Observe(em, [this, &em, edit](TChange) { RenderEdit(em, edit); });
  }
}

void MainFrameWindow::BuildProgress() {
  QFrame* panel = MakePanel(this, "Panel1", kPanel1, Resolve(clMenu));
  const QString bar_style = QStringLiteral(
      "QProgressBar { border: 1px solid #7d8590; border-radius: 2px; background: #ffffff; }"
      "QProgressBar::chunk { margin: 0px; border-radius: 1px;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5b9bea, stop:0.5 #2f74d0, stop:1 #1f5cb4); }");
  struct Row {
    TLabel& label;
    TProgressBar& bar;
    int row;
  };
  // Download on the first bar row, flash write on the second.
  const Row rows[] = {{frm_.lableDownLoad, frm_.pb1, 0}, {frm_.lableFlashWrite, frm_.pb2, 1}};
  for (const Row& r : rows) {
    const int top = kBarTop[r.row];
    QLabel* label = MakeLabel(panel, r.label, QRect(kMargin, top, kLabelWidth, kBarHeight),
                              Qt::AlignLeft | Qt::AlignVCenter);
    TLabel& lm = r.label;
    Observe(lm, [this, &lm, label](TChange) { RenderLabel(lm, label, false); });

    auto* bar = new QProgressBar(panel);
    bar->setObjectName(QString::fromStdString(r.bar.Name()));
    bar->setGeometry(kFieldLeft, top, kBarWidth, kBarHeight);
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    bar->setStyleSheet(bar_style);
    TProgressBar& bm = r.bar;
    Observe(bm, [this, &bm, bar](TChange) { RenderProgress(bm, bar); });
  }
  // The size label starts at 76+360+6=442 and takes the remaining 103 pixels.
  const int size_left = kFieldLeft + kBarWidth + 6;
  QLabel* size = MakeLabel(panel, frm_.labelFileSize, QRect(size_left, kBarTop[0], kClientWidth - size_left, kBarHeight),
                           Qt::AlignLeft | Qt::AlignVCenter);
  Observe(frm_.labelFileSize, [this, size](TChange) { RenderLabel(frm_.labelFileSize, size, false); });
}

void MainFrameWindow::BuildLog() {
  QFrame* panel = MakePanel(this, "Panel2", kPanel2, Resolve(clMenu));
  memo2_ = new LogView(frm_.Memo2, panel);
  memo2_->setObjectName(QStringLiteral("Memo2"));
  memo2_->setGeometry(QRect(QPoint(kMargin, kMargin), kMemo));
  memo2_->setReadOnly(true);
  memo2_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  memo2_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo2_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo2_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo2_->setFont(LogFont());
  memo2_->setFocusPolicy(Qt::StrongFocus);
  // Lines already in the model are shown before observing; later ones arrive one at a time as
  // LineAdded.
  for (size_t i = 0; i < frm_.Memo2.Lines().size(); ++i) AppendLogLine(i);
  Observe(frm_.Memo2, [this](TChange change) { RenderMemo(change); });
}

void MainFrameWindow::BuildCommands() {
  struct Command {
    const char* text;
    QKeySequence keys;
    int mode;  // the transfer mode it selects; 0: none
    void (TMainFrm::*handler)();
  };
  // The first three select transfer modes 1–3 and are checkable; polling selects no mode and is
  // preceded by a separator in the menu.
  const Command commands[] = {
      {"Upgrade", QKeySequence(Qt::CTRL | Qt::Key_U), 1, &TMainFrm::rdUpgradeClick},
      {"DB upload (STB to PC)", QKeySequence(Qt::CTRL | Qt::Key_D), 2, &TMainFrm::rdDbtoPCClick},
      {"DB download (PC to STB)", QKeySequence(Qt::CTRL | Qt::Key_L), 3, &TMainFrm::rdDBtoSTBClick},
      {"Open port and poll", QKeySequence(Qt::CTRL | Qt::Key_P), 0, &TMainFrm::SpeedButton1Click},
  };
  banner_menu_ = new QMenu(this);
  banner_menu_->setObjectName(QStringLiteral("BannerMenu"));
  for (const Command& c : commands) {
    auto* action = new QAction(QString::fromLatin1(c.text), this);
    action->setShortcut(c.keys);
    // A window shortcut works wherever the focus is inside the window, which is why EditBox gives
    // these combinations up.
    action->setShortcutContext(Qt::WindowShortcut);
    action->setCheckable(c.mode != 0);
    action->setData(c.mode);
    const auto handler = c.handler;
    connect(action, &QAction::triggered, this, [this, handler] {
      frm_.Guard([this, handler] { (frm_.*handler)(); });
      // Checks are refreshed after the handler, since it may change the form's transfer mode.
      RefreshModeChecks();
    });
    // Added to the window, the shortcut works without the menu being open, and IsWindowCommand
    // finds it among the window's actions.
    addAction(action);
    if (c.mode == 0) banner_menu_->addSeparator();
    banner_menu_->addAction(action);
    mode_actions_.push_back(action);
  }
  // Checks are also refreshed just before the menu shows.
  connect(banner_menu_, &QMenu::aboutToShow, this, [this] { RefreshModeChecks(); });
  // A right-click on the banner panel, its picture or its name opens the menu at the pointer.
  for (QWidget* w : {static_cast<QWidget*>(panel3_), static_cast<QWidget*>(image1_),
                     static_cast<QWidget*>(lbl_logo_name_)}) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& pos) { ShowBannerMenu(w, pos); });
  }
  RefreshModeChecks();
}

void MainFrameWindow::ShowBannerMenu(QWidget* from, const QPoint& pos) {
  banner_menu_->popup(from->mapToGlobal(pos));
}

void MainFrameWindow::RefreshModeChecks() {
  for (QAction* a : mode_actions_)
    if (a->isCheckable()) a->setChecked(a->data().toInt() == static_cast<int>(frm_.FTransferMode));
}

// ---------------------------------------------------------------- rendering

void MainFrameWindow::RenderForm() {
  setWindowTitle(FromEngine(frm_.MainFrm.Caption()));
  setWindowIcon(frm_.MainFrm.WindowIcon() == TForm::Icon::Own ? OwnIcon() : MainIcon());
}

void MainFrameWindow::RenderButton(TButton& model, QPushButton* view) {
  view->setText(FromEngine(model.Caption()));
  view->setEnabled(model.Enabled());
  view->setVisible(model.Visible());
}

void MainFrameWindow::RenderCombo() {
  // The blocker keeps clear, addItems and setCurrentIndex from emitting any of the list's signals.
  const QSignalBlocker block(cb_port_);
  const TComboBox& model = frm_.cbPort;
  QStringList items;
  for (const std::string& item : model.Items()) items << FromEngine(item);
  QStringList shown;
  for (int i = 0; i < cb_port_->count(); ++i) shown << cb_port_->itemText(i);
  // The entries are rebuilt only when they differ from what is shown, so a render that changes
  // only the selection or state leaves them alone.
  if (shown != items) {
    cb_port_->clear();
    cb_port_->addItems(items);
  }
  cb_port_->setCurrentIndex(model.ItemIndex());
  cb_port_->setToolTip(cb_port_->currentText());
  cb_port_->setEnabled(model.Enabled());
  cb_port_->setVisible(model.Visible());
}

void MainFrameWindow::RenderStatus() {
  const QString text = FromEngine(frm_.StatusBar1.SimpleText());
  // Empty text clears the message rather than showing an empty one.
  if (text.isEmpty()) {
    status_bar_->clearMessage();
  } else {
    status_bar_->showMessage(text);
  }
  status_bar_->setToolTip(text);
  status_bar_->setVisible(frm_.StatusBar1.Visible());
}

void MainFrameWindow::RenderLabel(TLabel& model, QLabel* view, bool opaque) {
  view->setText(FromEngine(model.Caption()));
  SetColour(view, QPalette::WindowText, Resolve(model.FontColor()));
  // Only the banner label paints its own background colour; the others stay transparent over their
  // panel.
  if (opaque) {
    view->setAutoFillBackground(true);
    SetColour(view, QPalette::Window, Resolve(model.Color()));
  }
  view->setEnabled(model.Enabled());
  view->setVisible(model.Visible());
}

void MainFrameWindow::RenderEdit(TEdit& model, QLineEdit* view) {
  const QString text = FromEngine(model.Text());
  // The text is set only when it differs, so a model echoing what was just typed does not reset
  // the edit's cursor.
  if (view->text() != text) view->setText(text);
  SetColour(view, QPalette::Base, Resolve(model.Color()));
  view->setEnabled(model.Enabled());
  view->setVisible(model.Visible());
}

void MainFrameWindow::RenderProgress(TProgressBar& model, QProgressBar* view) {
  view->setValue(model.Position());
  view->setEnabled(model.Enabled());
  view->setVisible(model.Visible());
}

void MainFrameWindow::RenderMemo(TChange change) {
  const TMemo& model = frm_.Memo2;
  switch (change) {
    case TChange::LineAdded:
      // Assumes exactly one new line per notification, the last in the model.
      AppendLogLine(model.Lines().size() - 1);
      return;
    case TChange::Cleared:
      memo2_->clear();
      return;
    // A property change updates colour, enabled state and visibility.
    case TChange::Property:
      break;
  }
  SetColour(memo2_, QPalette::Text, Resolve(model.FontColor()));
  memo2_->setEnabled(model.Enabled());
  memo2_->setVisible(model.Visible());
}

void MainFrameWindow::AppendLogLine(size_t index) {
  const QString line = FromEngine(frm_.Memo2.Lines()[index]);
  // The view's append starts a new line only when the document holds text,
  // so a second line after an empty first one would land in the first. The
  // log holds one line per entry, empty ones included.
  if (index > 0 && memo2_->document()->isEmpty()) {
    QTextCursor end(memo2_->document());
    end.movePosition(QTextCursor::End);
    end.insertBlock();
    end.insertText(line);
    // Scrolls to the end, as appendPlainText does in the other branch.
    memo2_->verticalScrollBar()->setValue(memo2_->verticalScrollBar()->maximum());
    return;
  }
  memo2_->appendPlainText(line);
}

// ---------------------------------------------------------------- events

void MainFrameWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // closed_ makes the form close and Closed emit only once, even when a close comes both from
  // CloseMainWindow and from the operator.
  if (closed_) return;
  closed_ = true;
  frm_.Close();
  emit Closed();
}

void MainFrameWindow::keyPressEvent(QKeyEvent* event) {
  // Keys reach the window itself only when none of its controls took them.
  char c = 0;
  // Keys that type no character get the default handling and never reach the form.
  if (!KeyChar(event, c)) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  frm_.MainFrm.KeyPress(c);
}

}  // namespace stb::app
