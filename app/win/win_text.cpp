/*
 * Converts the engine's byte strings to wide text for the Win32 controls and back. Incoming bytes
 * are tried as strict UTF-8 first and fall back to the system code page. Outgoing text always uses
 * that code page.
 */
#include "app/win/win_text.h"

#include <windows.h>

namespace stb::app {

namespace {
std::wstring Decode(UINT code_page, DWORD flags, const std::string& s) {
  const int n = ::MultiByteToWideChar(code_page, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, flags, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
}  // namespace

std::wstring FromEngine(const std::string& s) {
  if (s.empty()) return {};
  std::wstring w = Decode(CP_UTF8, MB_ERR_INVALID_CHARS, s);
  // s is not empty here, so an empty result means MB_ERR_INVALID_CHARS rejected the bytes.
  return w.empty() ? Decode(CP_ACP, 0, s) : w;
}

std::string ToEngine(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace stb::app
