/*
 * Turns a Windows error code into the system's message text, trimmed of its line end and final
 * full stop, or "error N" when there is none.
 */
#include "platform/win/win_error.h"

namespace stb {

std::string SystemErrorText(DWORD code) {
  char* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER lets FormatMessageA allocate text of any length; it is freed
  // with LocalFree once copied.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD n = ::FormatMessageA(flags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s.empty() ? "error " + std::to_string(code) : s;
}

}  // namespace stb
