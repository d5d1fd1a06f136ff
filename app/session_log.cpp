/*
 * Builds the session log's default path, opens that file for appending (creating its folder first)
 * and writes timestamped lines to it. Line, Note and Session each pass their text through Write,
 * which drops it until Open has succeeded.
 */
#include "app/session_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "main/time_text.h"

namespace stb::app {

std::string DefaultSessionLogPath() {
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0')
    return std::string(local) + "\\stbupgrade\\session.log";
  std::string base;
  // XDG_DATA_HOME counts only when absolute; otherwise HOME=/home/u gives
  // /home/u/.local/share/stbupgrade/session.log.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr && *home != '\0' ? home : ".") + "/.local/share";
  }
  return base + "/stbupgrade/session.log";
}

bool SessionLog::Open(const std::string& path, std::string& error) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A folder that cannot be created is not reported here; its error shows only if the open then
  // fails.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  // Reset so a stale errno is not blamed; without one, the folder error is reported.
  errno = 0;
  out_.open(path, std::ios::binary | std::ios::app);
  if (out_.is_open()) return true;
  error = "cannot write the session log " + path + ": " + (errno != 0 ? std::strerror(errno) : ec.message());
  return false;
}

void SessionLog::Line(const std::string& text) { Write(text); }

void SessionLog::Note(const std::string& what, const std::string& text) { Write(what + ": " + text); }

void SessionLog::Session(const std::string& text) { Write("---- " + text); }

void SessionLog::Write(const std::string& text) {
  if (!out_.is_open()) return;
  out_ << Timestamp() << "  " << text << '\n';
  // Flushed per line, so each entry is in the file before the next call.
  out_.flush();
}

}  // namespace stb::app
