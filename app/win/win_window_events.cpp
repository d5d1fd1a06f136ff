// The window's events and rendering: the operator's clicks, selections,
// typing and keys go to the controls model; its changes come back as Win32
// texts, states and colours.
#include "app/win/win_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include "app/win/win_text.h"

namespace stb::app {

namespace {
constexpr RECT kBannerArea{0, 32, 545, 125};
// Panels: the banner, file information, progress and log areas.
constexpr RECT kPanels[] = {{0, 32, 545, 125}, {0, 125, 545, 223}, {0, 223, 545, 296}, {0, 296, 545, 465}};
constexpr int kPictureHeight = 97;
}  // namespace

// WM_NCCREATE is the first message that carries the creation parameter. Messages that come before
// it, or after the destructor clears the pointer, go to DefWindowProcW.
LRESULT CALLBACK TWinMainWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TWinMainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TWinMainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self != nullptr ? self->Handle(msg, wp, lp) : ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Keys typed in the log reach the form's key-press handler (and the log
// goes on with its own navigation); keys typed in an edit stay there.
LRESULT CALLBACK TWinMainWindow::KeySubclass(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<TWinMainWindow*>(data);
  // Only characters up to 0xFF fit the model's char; returning 0 keeps them from the edit's own
  // handler.
  if (msg == WM_CHAR && hwnd == self->memo2_ && wp <= 0xFF) {
    self->frm_.Memo2.KeyPress(static_cast<char>(wp));
    return 0;
  }
  return ::DefSubclassProc(hwnd, msg, wp, lp);
}

LRESULT TWinMainWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      // The low word is the id and the high word the notification code (1 for an accelerator);
      // lParam is the sending control, or null for a menu.
      OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
      return 0;
    case WM_CHAR:
      // Keys reach the window itself only when none of its controls took them.
      if (wp <= 0xFF) frm_.MainFrm.KeyPress(static_cast<char>(wp));
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      // A read-only edit such as the log asks through WM_CTLCOLORSTATIC, so both messages share
      // one handler.
      return ColourStatic(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
    case WM_CONTEXTMENU: {
      // The coordinates are signed, since screen positions left of or above the primary monitor
      // are negative.
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (p.x == -1 && p.y == -1) {  // from the keyboard: at the banner's centre
        p = {(kBannerArea.left + kBannerArea.right) / 2, (kBannerArea.top + kBannerArea.bottom) / 2};
        ::ClientToScreen(hwnd_, &p);
      }
      POINT client = p;
      ::ScreenToClient(hwnd_, &client);
      if (::PtInRect(&kBannerArea, client)) ShowBannerMenu(p);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills everything
    case WM_PAINT:
      Paint();
      return 0;
    case WM_CLOSE:
      // closed_ keeps FormClose to a single run if WM_CLOSE arrives again; the window is only
      // hidden here and is destroyed by the destructor.
      if (!closed_) {
        closed_ = true;
        frm_.Close();  // FormClose: writes the settings
      }
      ::ShowWindow(hwnd_, SW_HIDE);
      if (OnClosed) OnClosed();
      return 0;
    default:
      return ::DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

void TWinMainWindow::OnCommand(int id, int code, HWND from) {
  // Accelerators and menus come without a sending control; RunCommand ignores any id that is not a
  // mode command.
  if (from == nullptr || code == 1 /* accelerator */) {
    RunCommand(id);
    return;
  }
  if (const auto b = buttons_.find(id); b != buttons_.end() && code == BN_CLICKED) {
    // Tool bar buttons leave the focus where the keys are read.
    ::SetFocus(memo2_);
    b->second->Click();
    return;
  }
  if (from == cb_port_) {
    // A choice counts when the list closes with OK, or when arrow keys move the selection while
    // the list is closed; comparing with ItemIndex skips re-selecting the current item.
    const bool chosen = code == CBN_SELENDOK || (code == CBN_SELCHANGE && !::SendMessageW(cb_port_, CB_GETDROPPEDSTATE, 0, 0));
    const int index = static_cast<int>(::SendMessageW(cb_port_, CB_GETCURSEL, 0, 0));
    if (chosen && !rendering_ && index != frm_.cbPort.ItemIndex()) frm_.cbPort.Select(index);
    return;
  }
  // SetWindowTextW in RenderText sends EN_CHANGE too; rendering_ keeps that program-made text from
  // being written back into the model.
  if (const auto e = edits_.find(from); e != edits_.end() && code == EN_CHANGE && !rendering_) {
    wchar_t text[1024];
    ::GetWindowTextW(from, text, 1024);
    e->second->SetText(ToEngine(text));
  }
}

void TWinMainWindow::RunCommand(int command) {
  // Each command maps to a TMainFrm member; any other id, including 0 from a dismissed menu,
  // returns without calling Guard.
  void (TMainFrm::*handler)() = nullptr;
  switch (command) {
    case kUpgrade: handler = &TMainFrm::rdUpgradeClick; break;
    case kDbUpload: handler = &TMainFrm::rdDbtoPCClick; break;
    case kDbDownload: handler = &TMainFrm::rdDBtoSTBClick; break;
    case kOpenAndPoll: handler = &TMainFrm::SpeedButton1Click; break;
    default: return;
  }
  frm_.Guard([this, handler] { (frm_.*handler)(); });
}

void TWinMainWindow::ShowBannerMenu(POINT screen) {
  const HMENU menu = ::CreatePopupMenu();
  const TTransferMode mode = frm_.FTransferMode;
  auto item = [&](int id, const wchar_t* text, TTransferMode checked_mode) {
    ::AppendMenuW(menu, MF_STRING | (mode == checked_mode ? MF_CHECKED : 0u), id, text);
  };
  item(kUpgrade, L"Upgrade\tCtrl+U", TTransferMode::Upgrade);
  item(kDbUpload, L"DB upload (STB to PC)\tCtrl+D", TTransferMode::DbUpload);
  item(kDbDownload, L"DB download (PC to STB)\tCtrl+L", TTransferMode::DbDownload);
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu, MF_STRING, kOpenAndPoll, L"Open port and poll\tCtrl+P");  // a command, not a mode
  // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND, and returns 0 when the menu
  // is dismissed.
  const int chosen = static_cast<int>(
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, hwnd_, nullptr));
  ::DestroyMenu(menu);
  RunCommand(chosen);
}

// Run's view of each message: the mode commands' shortcuts work wherever the
// focus is, and Tab moves through the controls that take the focus.
bool TWinMainWindow::FilterMessage(MSG& msg) {
  // Messages for other top-level windows, such as the modal boxes, pass through untouched.
  if (hwnd_ == nullptr || (msg.hwnd != hwnd_ && !::IsChild(hwnd_, msg.hwnd))) return false;
  // A matched shortcut becomes WM_COMMAND with code 1, and the message is consumed.
  if (::TranslateAcceleratorW(hwnd_, accelerators_, &msg)) return true;
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) {
    // A negative GetKeyState means Shift is down, so Shift+Tab steps backwards; consuming the Tab
    // keeps the edits from acting on it.
    FocusNext(::GetKeyState(VK_SHIFT) < 0);
    return true;
  }
  return false;
}

void TWinMainWindow::FocusNext(bool backwards) {
  const HWND now = ::GetFocus();
  // If no listed control has the focus, at stays 0, as it does for the log. With 8 entries (the
  // log, six edits and the port list), Tab from a tool bar button reaches index 1, the first edit,
  // and Tab from the port list at 7 wraps to 0.
  size_t at = 0;
  for (size_t i = 0; i < tab_order_.size(); ++i)
    if (tab_order_[i] == now) at = i;
  for (size_t step = 1; step <= tab_order_.size(); ++step) {
    const size_t n = tab_order_.size();
    const HWND next = tab_order_[backwards ? (at + n - step) % n : (at + step) % n];
    // Disabled or hidden controls are skipped; if none qualifies, the focus stays where it is.
    if (::IsWindowEnabled(next) && ::IsWindowVisible(next)) {
      ::SetFocus(next);
      return;
    }
  }
}

// ---------------------------------------------------------------- rendering

COLORREF TWinMainWindow::Resolve(TColor c) const {
  // System colours are read on each call, so they follow the current colour scheme.
  switch (c.kind) {
    case TColor::Kind::Rgb: return RGB(c.r, c.g, c.b);
    case TColor::Kind::BtnHighlight: return ::GetSysColor(COLOR_BTNHIGHLIGHT);
    case TColor::Kind::BtnFace: return ::GetSysColor(COLOR_BTNFACE);
    case TColor::Kind::InactiveBorder: return ::GetSysColor(COLOR_INACTIVEBORDER);
    case TColor::Kind::Menu: return ::GetSysColor(COLOR_MENU);
    case TColor::Kind::WindowText: return ::GetSysColor(COLOR_WINDOWTEXT);
  }
  return ::GetSysColor(COLOR_WINDOWTEXT);
}

HBRUSH TWinMainWindow::Brush(COLORREF c) {
  auto it = brushes_.find(c);
  // There is one brush per colour, kept for the window's life because the brushes returned for
  // WM_CTLCOLOR messages must stay valid; the destructor deletes them.
  if (it == brushes_.end()) it = brushes_.emplace(c, ::CreateSolidBrush(c)).first;
  return it->second;
}

// Labels: their model's text colour on the panel (the banner on its own
// colour); edits on their model's colour; the log white, in its font colour.
LRESULT TWinMainWindow::ColourStatic(HDC dc, HWND view) {
  // These are the defaults for controls in none of the maps, such as the separators: window text
  // on the panels' menu colour.
  COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT), back = Resolve(clMenu);
  if (view == memo2_) {
    text = Resolve(frm_.Memo2.FontColor());
    back = ::GetSysColor(COLOR_WINDOW);
  } else if (const auto e = edits_.find(view); e != edits_.end()) {
    back = Resolve(e->second->Color());
  } else if (const auto l = labels_.find(view); l != labels_.end()) {
    text = Resolve(l->second->FontColor());
    if (view == banner_) back = Resolve(l->second->Color());
  }
  ::SetTextColor(dc, text);
  ::SetBkColor(dc, back);
  return reinterpret_cast<LRESULT>(Brush(back));
}

void TWinMainWindow::Paint() {
  PAINTSTRUCT ps;
  const HDC dc = ::BeginPaint(hwnd_, &ps);
  RECT client;
  ::GetClientRect(hwnd_, &client);
  ::FillRect(dc, &client, Brush(Resolve(clBtnFace)));
  for (RECT panel : kPanels) {
    ::FillRect(dc, &panel, Brush(Resolve(clMenu)));
    ::DrawEdge(dc, &panel, BDR_RAISEDINNER, BF_RECT);
  }
  if (logo_ != nullptr) {  // Image1, seen where the banner label is hidden
    const HDC mem = ::CreateCompatibleDC(dc);
    const HGDIOBJ old = ::SelectObject(mem, logo_);
    ::BitBlt(dc, kBannerArea.left, kBannerArea.top, kBannerArea.right - kBannerArea.left, kPictureHeight, mem, 0, 0,
             SRCCOPY);
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
  }
  ::EndPaint(hwnd_, &ps);
}

void TWinMainWindow::RenderForm() {
  RenderText(hwnd_, frm_.MainFrm.Caption());
  const HICON* icons = frm_.MainFrm.WindowIcon() == TForm::Icon::Own ? own_icon_ : main_icon_;
  ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons[0]));
  ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons[1]));
}

void TWinMainWindow::RenderCommon(TControl& model, HWND view) {
  // Comparing first avoids needless calls. Before Create shows the window, IsWindowVisible is
  // false for every child, so a visible model just sends SW_SHOW again.
  if ((::IsWindowEnabled(view) != FALSE) != model.Enabled()) ::EnableWindow(view, model.Enabled());
  if ((::IsWindowVisible(view) != FALSE) != model.Visible()) ::ShowWindow(view, model.Visible() ? SW_SHOW : SW_HIDE);
}

void TWinMainWindow::RenderText(HWND view, const std::string& text) {
  // SetWindowTextW sends EN_CHANGE synchronously, so the flag is already set when OnCommand sees
  // it.
  rendering_ = true;
  ::SetWindowTextW(view, FromEngine(text).c_str());
  rendering_ = false;
}

void TWinMainWindow::RenderCombo() {
  rendering_ = true;
  const TComboBox& model = frm_.cbPort;
  const auto count = static_cast<size_t>(::SendMessageW(cb_port_, CB_GETCOUNT, 0, 0));
  // Rebuilding only when the items differ keeps the list and its selection from being reset on
  // each change; an item of 512 characters or more reads as empty and forces a rebuild.
  bool same = count == model.Items().size();
  for (size_t i = 0; same && i < count; ++i) {
    wchar_t item[512] = L"";
    if (::SendMessageW(cb_port_, CB_GETLBTEXTLEN, i, 0) < 512) ::SendMessageW(cb_port_, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
    same = FromEngine(model.Items()[i]) == item;
  }
  if (!same) {
    ::SendMessageW(cb_port_, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : model.Items())
      ::SendMessageW(cb_port_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(FromEngine(item).c_str()));
  }
  ::SendMessageW(cb_port_, CB_SETCURSEL, static_cast<WPARAM>(model.ItemIndex()), 0);
  RenderCommon(frm_.cbPort, cb_port_);
  rendering_ = false;
}

void TWinMainWindow::RenderMemo(TChange change) {
  const TMemo& model = frm_.Memo2;
  switch (change) {
    case TChange::LineAdded: {
      // One line per entry, empty ones included.
      std::wstring line = FromEngine(model.Lines().back());
      // A CR LF goes before every line but the first, so the text never ends in a line break; a
      // second line "b" is added as CR LF followed by "b".
      if (model.Lines().size() > 1) line.insert(0, L"\r\n");
      // Placing an empty selection at the end and replacing it appends the line without resending
      // the whole log; EM_SCROLLCARET then brings the new line into view.
      const auto end = static_cast<WPARAM>(::GetWindowTextLengthW(memo2_));
      ::SendMessageW(memo2_, EM_SETSEL, end, static_cast<LPARAM>(end));
      ::SendMessageW(memo2_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
      ::SendMessageW(memo2_, EM_SCROLLCARET, 0, 0);
      return;
    }
    case TChange::Cleared:
      ::SetWindowTextW(memo2_, L"");
      return;
    // Property changes go on to the enabled and visible state and a repaint, which picks up a new
    // font colour through ColourStatic.
    case TChange::Property:
      break;
  }
  RenderCommon(frm_.Memo2, memo2_);
  ::InvalidateRect(memo2_, nullptr, TRUE);
}

}  // namespace stb::app
