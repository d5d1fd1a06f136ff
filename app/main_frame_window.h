// The upgrade tool's window on Qt Widgets. It renders the controls of a
// TMainFrm (each control's OnChanged observer re-renders its widget) and
// forwards the operator's clicks, selections, typing and key presses to them;
// it keeps no state of the program. Widgets carry the names of the controls
// they render (objectName "bbConnect", "Memo2", "Panel3", ...).
#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/main_window.h"
#include "platform/event_loop.h"
#include "platform/ui_services.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace stb::app {

// The services the engine asks of the window's toolkit: modal message boxes,
// the beep, the open-file dialog, the exception report and the close.
class QtUiServices : public IUiServices {
 public:
  // The window that owns the boxes and dialogs and that CloseMainWindow
  // closes; may be set after construction (the window needs the engine
  // first). Null: boxes without a parent, close does nothing.
  void SetWindow(QWidget* window);

  // The cause of a failure (the detail) is shown under the box's text.
  void ShowMessage(const std::string& text) override;
  void ShowMessage(const std::string& text, const std::string& detail) override;
  void Beep() override;
  bool ExecuteOpenDialog(TOpenDialog& dlg) override;
  void ShowException(const std::string& text) override;
  void ShowException(const std::string& text, const std::string& detail) override;
  void CloseMainWindow() override;

 private:
  void ShowBox(QMessageBox::Icon icon, const std::string& text, const std::string& detail);
  QPointer<QWidget> window_;
};

// Converts the open-file dialog's filter ("text|pattern|text|pattern...",
// patterns separated by ";") into Qt's name filters ("text (pattern)").
QStringList QtNameFilters(const std::string& filter);

// Text of the engine (byte strings) for the screen and back: UTF-8 when the
// bytes are valid UTF-8, else one character per byte.
QString FromEngine(const std::string& s);
std::string ToEngine(const QString& s);

class MainFrameWindow : public QWidget {
  Q_OBJECT
 public:
  // Renders frm, which must outlive the window, and runs its timer on loop.
  // The window installs the observers of all of frm's controls and removes
  // them when destroyed.
  MainFrameWindow(TMainFrm& frm, IEventLoop& loop, QWidget* parent = nullptr);
  ~MainFrameWindow() override;

  // The window's creation: runs FormCreate once, then fills the port list
  // from the port lister. Call it before show().
  void Create();

  // Where the port list comes from: the system's serial ports, read again
  // each time the operator opens the list. None: the list stays as it is.
  void SetPortLister(std::function<std::vector<std::string>()> lister);

  TMainFrm& Form() { return frm_; }

  // The commands that no control of the layout invokes, in this order:
  // Upgrade, DB upload, DB download, open port and poll. They are on the
  // banner's context menu and have window-wide shortcuts.
  const std::vector<QAction*>& ModeActions() const { return mode_actions_; }

  // The two window icons: the program's main icon and the window's own.
  static QIcon MainIcon();
  static QIcon OwnIcon();
  // The banner's logo picture (954 x 165).
  static QPixmap Logo();

  // The colour a model colour stands for on this window.
  QColor Resolve(TColor c) const;

 signals:
  // The window has closed and FormClose has run; emitted once.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildToolBar();
  void BuildBanner();
  void BuildFileInfo();
  void BuildProgress();
  void BuildLog();
  void BuildCommands();
  void Observe(TControl& control, std::function<void(TChange)> render);

  void RenderForm();
  void RenderButton(TButton& model, QPushButton* view);
  void RenderCombo();
  void RenderStatus();
  void RefreshPorts();
  void RenderLabel(TLabel& model, QLabel* view, bool opaque);
  void RenderEdit(TEdit& model, QLineEdit* view);
  void RenderProgress(TProgressBar& model, QProgressBar* view);
  void RenderMemo(TChange change);
  void AppendLogLine(size_t index);
  void ShowBannerMenu(QWidget* from, const QPoint& pos);
  void RefreshModeChecks();

  TMainFrm& frm_;
  std::vector<TControl*> observed_;
  TTimerBinding timer1_;
  TTimerBinding silence_;
  std::function<std::vector<std::string>()> port_lister_;
  bool closed_ = false;  // FormClose has run

  QFrame* tool_bar_ = nullptr;
  QPushButton* bb_file_open_ = nullptr;
  QPushButton* bb_exit_ = nullptr;
  QComboBox* cb_port_ = nullptr;
  QPushButton* bb_connect_ = nullptr;
  QFrame* panel3_ = nullptr;
  QLabel* image1_ = nullptr;
  QLabel* lbl_logo_name_ = nullptr;
  QPlainTextEdit* memo2_ = nullptr;
  QStatusBar* status_bar_ = nullptr;
  QMenu* banner_menu_ = nullptr;
  std::vector<QAction*> mode_actions_;
};

}  // namespace stb::app
