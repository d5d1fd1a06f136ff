// The upgrade tool's window on plain Win32 controls. It renders the controls
// of a TMainFrm (each control's OnChanged observer re-renders its Win32
// control) at the layout's pixel positions and forwards the operator's
// clicks, selections, typing, key presses and mode commands to them; it keeps
// no state of the program and no protocol logic.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main/main_window.h"
#include "platform/event_loop.h"
#include "platform/win/win_event_loop.h"

namespace stb::app {

class TWinMainWindow {
 public:
  // Renders frm, which must outlive the window, on the given loop (which
  // also runs Timer1). The window is made hidden; Create shows it.
  TWinMainWindow(TMainFrm& frm, TWinEventLoop& loop);
  ~TWinMainWindow();
  TWinMainWindow(const TWinMainWindow&) = delete;
  TWinMainWindow& operator=(const TWinMainWindow&) = delete;

  HWND Handle() const { return hwnd_; }
  // The window's creation: runs FormCreate once, then shows the window.
  void Create();
  // Called once the window has closed and FormClose has run.
  std::function<void()> OnClosed;

  // The mode commands that no control of the layout invokes, on the
  // banner's context menu and on Ctrl+U, Ctrl+D, Ctrl+L and Ctrl+P.
  enum TCommand : int { kUpgrade = 100, kDbUpload, kDbDownload, kOpenAndPoll };
  void RunCommand(int command);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK KeySubclass(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);

  void BuildToolBar();
  void BuildBanner();
  void BuildFileInfo();
  void BuildProgress();
  void BuildLog();
  HWND Child(const wchar_t* cls, const std::wstring& text, DWORD style, RECT r, int id = 0);
  void Observe(TControl& control, std::function<void()> render);

  void RenderForm();
  void RenderCommon(TControl& model, HWND view);
  void RenderText(HWND view, const std::string& text);
  void RenderCombo();
  void RenderMemo(TChange change);

  void OnCommand(int id, int code, HWND from);
  void ShowBannerMenu(POINT screen);
  bool FilterMessage(MSG& msg);
  void FocusNext(bool backwards);
  LRESULT ColourStatic(HDC dc, HWND view);
  HBRUSH Brush(COLORREF c);
  COLORREF Resolve(TColor c) const;
  void Paint();

  TMainFrm& frm_;
  TWinEventLoop& loop_;
  HWND hwnd_ = nullptr;
  HACCEL accelerators_ = nullptr;
  std::unique_ptr<TTimerBinding> timer1_;
  std::vector<TControl*> observed_;
  bool closed_ = false;     // FormClose has run
  bool rendering_ = false;  // a change comes from the program, not the operator

  HFONT window_font_ = nullptr, banner_font_ = nullptr, log_font_ = nullptr;
  HICON main_icon_[2] = {}, own_icon_[2] = {};  // large and small
  HBITMAP logo_ = nullptr;
  std::map<COLORREF, HBRUSH> brushes_;

  HWND memo2_ = nullptr;
  HWND cb_port_ = nullptr;
  HWND banner_ = nullptr;
  std::map<HWND, TLabel*> labels_;  // labels and their models, for their colours
  std::map<HWND, TEdit*> edits_;
  std::map<int, TButton*> buttons_;
  std::vector<HWND> tab_order_;
};

}  // namespace stb::app
