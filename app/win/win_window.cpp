// The window's layout and controls: built at the layout's pixel positions in
// a client area of 545 x 475, all controls children of the window itself; the
// panels are painted by the window (button-face background, menu-coloured
// panels with a raised edge, the banner's logo).
#include "app/win/win_window.h"

#include <commctrl.h>

#include "app/win/win_pictures.h"
#include "app/win/win_text.h"

namespace stb::app {

namespace {

constexpr wchar_t kClassName[] = L"stbupgrade.MainFrm";

// ---- Layout of the client area, in pixels.
constexpr int kClientWidth = 545;
constexpr int kClientHeight = 475;
constexpr int kWindowLeft = 273;
constexpr int kWindowTop = 225;
constexpr int kButtonTop = 3;
constexpr int kButtonHeight = 23;
// The rectangles are in client coordinates. The tool bar ends at 29 and the banner starts at 32,
// and the log ends at 465 while the status bar starts at 470, so these strips show the button face
// that Paint fills first.
constexpr RECT kToolBar{0, 0, kClientWidth, 29};
constexpr RECT kPanel3{0, 32, kClientWidth, 125};   // banner
constexpr RECT kPanel4{0, 125, kClientWidth, 223};  // file information
constexpr RECT kPanel1{0, 223, kClientWidth, 296};  // progress
constexpr RECT kPanel2{0, 296, kClientWidth, 465};  // log
constexpr RECT kStatusBar{0, 470, kClientWidth, 475};
constexpr int kPictureHeight = 97;                  // Image1, at the top of Panel3
// Inside the panels: a column of labels, then the edits and bars.
constexpr int kMargin = 8;
constexpr int kLabelWidth = 66;
// Edits and bars start past the label column: 8 + 66 + 2 = 76.
constexpr int kFieldLeft = kMargin + kLabelWidth + 2;
constexpr int kEditHeight = 21;
// Row tops inside Panel4 are 29 apart, so the 21-pixel edits leave 8 pixels between rows; kBarTop
// does the same for the 16-pixel bars inside Panel1.
constexpr int kRowTop[3] = {9, 38, 67};
constexpr int kBarTop[2] = {15, 43};
constexpr int kBarWidth = 360;
constexpr int kBarHeight = 16;

// Child control ids.
enum : int { kIdFileOpen = 10, kIdExit, kIdConnect, kIdPort, kIdEditFirst = 20 };

// Turns a position inside a panel into client coordinates; for example At(kPanel4, 8, 9, 66, 21)
// gives {8, 134, 74, 155}.
RECT At(const RECT& panel, int x, int y, int w, int h) {
  return {panel.left + x, panel.top + y, panel.left + x + w, panel.top + y + h};
}

HFONT PixelFont(const wchar_t* face, int pixels, bool bold = false, bool italic = false) {
  return ::CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Loaded from the executable's resources at the requested square size; without LR_SHARED each icon
// must be destroyed, as the destructor does.
HICON Icon(int id, int size) {
  return static_cast<HICON>(
      ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace

// WindowProc stores this on WM_NCCREATE, so hwnd_ is already set for messages sent during
// creation. The fonts are made before the Build steps because Child hands window_font_ to each
// control.
TWinMainWindow::TWinMainWindow(TMainFrm& frm, TWinEventLoop& loop) : frm_(frm), loop_(loop) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&icc);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &TWinMainWindow::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hIcon = Icon(kMainIconId, ::GetSystemMetrics(SM_CXICON));
  wc.hbrBackground = nullptr;  // painted by the window
  wc.lpszClassName = kClassName;
  ::RegisterClassExW(&wc);  // fails harmlessly for the second window of a process

  // Fixed size with a single border; system menu and minimise only.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  // The rectangle is grown by the caption and border of this style, so the client area comes out
  // at exactly 545 x 475.
  RECT frame{0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&frame, style, FALSE, 0);
  // this travels as the creation parameter for WindowProc; without WS_VISIBLE the window stays
  // hidden until Create.
  hwnd_ = ::CreateWindowExW(0, kClassName, L"", style, kWindowLeft, kWindowTop, frame.right - frame.left,
                            frame.bottom - frame.top, nullptr, nullptr, instance, this);

  window_font_ = PixelFont(L"MS Sans Serif", 11);
  banner_font_ = PixelFont(L"Times New Roman", 53, true, true);
  log_font_ = PixelFont(L"Verdana", 11);
  for (int i = 0; i < 2; ++i) {
    const int size = ::GetSystemMetrics(i == 0 ? SM_CXICON : SM_CXSMICON);
    main_icon_[i] = Icon(kMainIconId, size);
    own_icon_[i] = Icon(kOwnIconId, size);
  }
  // Loaded at the picture area's size, 545 x 97, with the menu colour that the panels are painted
  // in.
  logo_ = LoadLogo(kClientWidth, kPictureHeight, Resolve(clMenu));

  BuildToolBar();
  BuildBanner();
  BuildFileInfo();
  BuildProgress();
  BuildLog();
  HWND status = Child(STATUSCLASSNAMEW, L"", CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, kStatusBar);
  ::SetWindowTextW(status, L"");

  Observe(frm_.MainFrm, [this] { RenderForm(); });
  timer1_ = std::make_unique<TTimerBinding>(loop_, frm_.Timer1);

  // Once FilterMessage has translated a key, it sends WM_COMMAND with its command id and code 1,
  // and OnCommand passes that on to RunCommand.
  const ACCEL keys[] = {{FCONTROL | FVIRTKEY, 'U', kUpgrade},
                        {FCONTROL | FVIRTKEY, 'D', kDbUpload},
                        {FCONTROL | FVIRTKEY, 'L', kDbDownload},
                        {FCONTROL | FVIRTKEY, 'P', kOpenAndPoll}};
  accelerators_ = ::CreateAcceleratorTableW(const_cast<ACCEL*>(keys), 4);
  // FilterMessage sees the loop's messages, so the shortcuts and Tab work while a child control
  // has the focus.
  loop_.SetMessageFilter([this](MSG& m) { return FilterMessage(m); });
}

// The filter, timer and observers are cut first so that nothing calls into the window while it
// dies. Clearing GWLP_USERDATA sends DestroyWindow's messages to DefWindowProcW instead of Handle.
TWinMainWindow::~TWinMainWindow() {
  loop_.SetMessageFilter(nullptr);
  timer1_.reset();
  for (TControl* c : observed_) c->OnChanged = nullptr;
  if (hwnd_ != nullptr) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
  ::DestroyAcceleratorTable(accelerators_);
  // GDI objects are deleted only after DestroyWindow, once the controls that used them are gone.
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(window_font_), static_cast<HGDIOBJ>(banner_font_),
                    static_cast<HGDIOBJ>(log_font_), static_cast<HGDIOBJ>(logo_)})
    if (o != nullptr) ::DeleteObject(o);
  for (auto& [c, b] : brushes_) ::DeleteObject(b);
  for (HICON i : {main_icon_[0], main_icon_[1], own_icon_[0], own_icon_[1]})
    if (i != nullptr) ::DestroyIcon(i);
}

void TWinMainWindow::Create() {
  frm_.Create();  // FormCreate runs before the window is first shown
  ::ShowWindow(hwnd_, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd_);
  ::SetFocus(memo2_);  // the log is the first control that takes the focus
}

// Every control is a visible child of the main window with the shared window font; id 0 serves
// controls that OnCommand never looks up by id.
HWND TWinMainWindow::Child(const wchar_t* cls, const std::wstring& text, DWORD style, RECT r, int id) {
  HWND h = ::CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(window_font_), FALSE);
  return h;
}

// Renders once now, then on every change. Assigning OnChanged replaces any earlier observer, and
// the kept pointer lets the destructor unhook it.
void TWinMainWindow::Observe(TControl& control, std::function<void()> render) {
  render();
  control.OnChanged = [render = std::move(render)](TControl&, TChange) { render(); };
  observed_.push_back(&control);
}

void TWinMainWindow::BuildToolBar() {
  auto button = [this](TButton& model, int id, int x, int width) {
    HWND b = Child(L"BUTTON", L"", BS_PUSHBUTTON, {x, kButtonTop, x + width, kButtonTop + kButtonHeight}, id);
    buttons_[id] = &model;
    Observe(model, [this, &model, b] {
      RenderText(b, model.Caption());
      RenderCommon(model, b);
    });
  };
  auto separator = [this](int x, int width) {
    Child(L"STATIC", L"", SS_ETCHEDVERT, {x + width / 2, kButtonTop, x + width / 2 + 2, kButtonTop + kButtonHeight});
  };
  // Traced left to right: File open runs from 0 to 75, a separator line sits at 78, Exit runs from
  // 81 to 156, a line sits at 166, the port list runs from 177 to 259 and Connect from 259 to 377.
  int x = 0;
  button(frm_.bbFileOpen, kIdFileOpen, x, 75);
  separator(x += 75, 6);
  button(frm_.bbExit, kIdExit, x += 6, 75);
  separator(x += 75, 21);
  x += 21;
  // The height includes the dropped-down list.
  cb_port_ = Child(WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                   {x, kButtonTop, x + 82, kButtonTop + 200}, kIdPort);
  Observe(frm_.cbPort, [this] { RenderCombo(); });
  button(frm_.bbConnect, kIdConnect, x += 82, 118);
}

void TWinMainWindow::BuildBanner() {
  // Image1 is painted by the window; the opaque label lies over it.
  banner_ = Child(L"STATIC", L"", SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX,
                  At(kPanel3, 0, 0, kClientWidth, kPictureHeight));
  ::SendMessageW(banner_, WM_SETFONT, reinterpret_cast<WPARAM>(banner_font_), FALSE);
  labels_[banner_] = &frm_.lblLogoName;
  Observe(frm_.lblLogoName, [this] {
    RenderText(banner_, frm_.lblLogoName.Caption());
    RenderCommon(frm_.lblLogoName, banner_);
    ::InvalidateRect(banner_, nullptr, TRUE);
  });
}

void TWinMainWindow::BuildFileInfo() {
  const int right = kClientWidth - kMargin;
  struct Field {
    TLabel& label;
    TEdit& edit;
    int row, left, width;
    bool right_column;
  };
  // A right-column edit hangs from the right margin and its label fills the gap: Model's edit
  // starts at 537 - 105 = 432 and its label at 375, so the label is 432 - 2 - 375 = 55 wide.
  const Field fields[] = {
      {frm_.lableFileName, frm_.edFileName, 0, kMargin, 291, false},
      {frm_.lableModel, frm_.edModelName, 0, kFieldLeft + 291 + 8, 105, true},
      {frm_.lableHardVer, frm_.edHV, 1, kMargin, 195, false},
      {frm_.lableSoftVer, frm_.edSV, 1, kFieldLeft + 195 + 8, 180, true},
      {frm_.lableFileType, frm_.edType, 2, kMargin, 195, false},
      {frm_.lableStartBlock, frm_.edStartBlock, 2, kFieldLeft + 195 + 8, 180, true},
  };
  int id = kIdEditFirst;
  for (const Field& f : fields) {
    const int top = kRowTop[f.row];
    const int edit_left = f.right_column ? right - f.width : kFieldLeft;
    const int label_width = f.right_column ? edit_left - 2 - f.left : kLabelWidth;
    HWND label = Child(L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX,
                       At(kPanel4, f.left, top, label_width, kEditHeight));
    // f and fields end with the loop, so the lambdas capture the referenced models, which are
    // members of frm_.
    TLabel& lm = f.label;
    labels_[label] = &lm;
    Observe(lm, [this, &lm, label] {
      RenderText(label, lm.Caption());
      RenderCommon(lm, label);
    });
    HWND edit = Child(L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, At(kPanel4, edit_left, top, f.width, kEditHeight),
                      id++);
    TEdit& em = f.edit;
    edits_[edit] = &em;
    Observe(em, [this, &em, edit] {
      // Text the operator types comes back here through SetText; comparing first keeps such an
      // echo from resetting the edit's text and caret.
      wchar_t shown[1024];
      ::GetWindowTextW(edit, shown, 1024);
      if (FromEngine(em.Text()) != shown) RenderText(edit, em.Text());
      RenderCommon(em, edit);
      ::InvalidateRect(edit, nullptr, TRUE);
    });
    ::SetWindowSubclass(edit, &TWinMainWindow::KeySubclass, 1, reinterpret_cast<DWORD_PTR>(this));
    tab_order_.push_back(edit);
  }
}

void TWinMainWindow::BuildProgress() {
  struct Row {
    TLabel& label;
    TProgressBar& bar;
    int row;
  };
  const Row rows[] = {{frm_.lableDownLoad, frm_.pb1, 0}, {frm_.lableFlashWrite, frm_.pb2, 1}};
  for (const Row& r : rows) {
    const int top = kBarTop[r.row];
    HWND label = Child(L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, At(kPanel1, kMargin, top, kLabelWidth, kBarHeight));
    TLabel& lm = r.label;
    labels_[label] = &lm;
    Observe(lm, [this, &lm, label] {
      RenderText(label, lm.Caption());
      RenderCommon(lm, label);
    });
    // The model's Position is sent unchanged against the fixed range of 0 to 100.
    HWND bar = Child(PROGRESS_CLASSW, L"", PBS_SMOOTH, At(kPanel1, kFieldLeft, top, kBarWidth, kBarHeight));
    ::SendMessageW(bar, PBM_SETRANGE32, 0, 100);
    TProgressBar& bm = r.bar;
    Observe(bm, [this, &bm, bar] {
      ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(bm.Position()), 0);
      RenderCommon(bm, bar);
    });
  }
  // The file-size label sits 6 pixels past the first bar, at 76 + 360 + 6 = 442, and runs 103
  // pixels to the client edge.
  const int size_left = kFieldLeft + kBarWidth + 6;
  HWND size = Child(L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX,
                    At(kPanel1, size_left, kBarTop[0], kClientWidth - size_left, kBarHeight));
  labels_[size] = &frm_.labelFileSize;
  Observe(frm_.labelFileSize, [this, size] {
    RenderText(size, frm_.labelFileSize.Caption());
    RenderCommon(frm_.labelFileSize, size);
  });
}

void TWinMainWindow::BuildLog() {
  // 529 x 153 inside Panel2, read-only, both scroll bars, no line wrapping.
  memo2_ = Child(L"EDIT", L"",
                 ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_HSCROLL | WS_VSCROLL | WS_BORDER |
                     WS_TABSTOP,
                 At(kPanel2, kMargin, kMargin, 529, 153));
  ::SendMessageW(memo2_, WM_SETFONT, reinterpret_cast<WPARAM>(log_font_), FALSE);
  ::SendMessageW(memo2_, EM_SETLIMITTEXT, 0, 0);  // no limit on the log's length
  ::SetWindowSubclass(memo2_, &TWinMainWindow::KeySubclass, 2, reinterpret_cast<DWORD_PTR>(this));
  // The log does not use Observe: its observer needs the kind of change, so lines can be appended
  // one at a time instead of the whole text being rendered again.
  observed_.push_back(&frm_.Memo2);
  frm_.Memo2.OnChanged = [this](TControl&, TChange c) { RenderMemo(c); };
  RenderMemo(TChange::Property);
  // The final order is the log, the six edits, then the port list; the tool bar buttons are left
  // out.
  tab_order_.insert(tab_order_.begin(), memo2_);
  tab_order_.push_back(cb_port_);
}

}  // namespace stb::app
