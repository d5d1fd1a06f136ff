/*
 * Shows control bytes as text on a terminal. Each byte below 32 except tab, and 127, becomes \x
 * with two upper-case hex digits: byte 27 becomes \x1B. ForStream escapes only when the stream's
 * descriptor is a terminal.
 */
#include "app/terminal_text.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace stb::app {

std::string EscapeControls(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 32 && b != '\t') || b == 127) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

std::string ForStream(std::FILE* stream, const std::string& text) {
  return IsTerminal(stream) ? EscapeControls(text) : text;
}

}  // namespace stb::app
