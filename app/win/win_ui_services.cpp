/*
 * Serves the engine's requests with system dialogs owned by the window given to SetWindow: message
 * and error boxes titled with that window's caption, the default beep, the open-file dialog, and a
 * close sent as WM_CLOSE. Engine text goes in through FromEngine and comes back out through
 * ToEngine.
 */
#include "app/win/win_ui_services.h"

#include <commdlg.h>

#include <vector>

#include "app/win/win_text.h"

namespace stb::app {

// For example "Bin|*.bin" becomes Bin, a zero, *.bin, then two zeros: the first ends the last
// pattern and the second ends the list.
std::wstring WinFilter(const std::string& filter) {
  std::wstring out = FromEngine(filter);
  for (wchar_t& c : out)
    if (c == L'|') c = L'\0';
  out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

std::wstring TWinUiServices::Caption() const {
  // The fixed title stays when there is no window.
  wchar_t text[256] = L"stbupgrade";
  if (window_ != nullptr) ::GetWindowTextW(window_, text, 256);
  return text;
}

void TWinUiServices::ShowMessage(const std::string& text) {
  ::MessageBoxW(window_, FromEngine(text).c_str(), Caption().c_str(), MB_OK);
}

void TWinUiServices::Beep() { ::MessageBeep(MB_OK); }

bool TWinUiServices::ExecuteOpenDialog(TOpenDialog& dlg) {
  const std::wstring filter = WinFilter(dlg.Filter);
  // Leading stars and dots are stripped, so "*.bin" becomes "bin", the form lpstrDefExt takes.
  std::wstring ext = FromEngine(dlg.DefaultExt);
  while (!ext.empty() && (ext.front() == L'*' || ext.front() == L'.')) ext.erase(0, 1);
  const std::wstring initial = FromEngine(dlg.InitialDir);
  std::vector<wchar_t> file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = window_;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  ofn.lpstrDefExt = ext.empty() ? nullptr : ext.c_str();
  // The program keeps its own current directory: the dialog does not move it.
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!::GetOpenFileNameW(&ofn)) return false;
  dlg.FileName = ToEngine(file.data());
  return true;
}

void TWinUiServices::ShowException(const std::string& text) {
  ::MessageBoxW(window_, FromEngine(text).c_str(), Caption().c_str(), MB_OK | MB_ICONERROR);
}

void TWinUiServices::CloseMainWindow() {
  if (window_ != nullptr) ::SendMessageW(window_, WM_CLOSE, 0, 0);
}

}  // namespace stb::app
