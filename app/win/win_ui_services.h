// The services the engine asks of the Win32 window: modal message boxes, the
// default beep, the open-file dialog, the exception report and the close.
// The boxes are the system's own (MessageBox, GetOpenFileName); the event
// loop keeps the line running while their modal loops run (see
// platform/win/win_event_loop.h).
#pragma once

#include <windows.h>

#include <string>

#include "platform/ui_services.h"

namespace stb::app {

class TWinUiServices : public IUiServices {
 public:
  // The window that owns the boxes and that CloseMainWindow closes; may be
  // set after construction. Null: boxes without an owner, close does nothing.
  void SetWindow(HWND window) { window_ = window; }

  void ShowMessage(const std::string& text) override;
  void Beep() override;
  bool ExecuteOpenDialog(TOpenDialog& dlg) override;
  void ShowException(const std::string& text) override;
  void CloseMainWindow() override;

 private:
  std::wstring Caption() const;
  HWND window_ = nullptr;
};

// The open-file dialog's filter ("text|pattern|text|pattern...") as
// GetOpenFileName takes it: each part ended by a zero, the list by another.
std::wstring WinFilter(const std::string& filter);

}  // namespace stb::app
