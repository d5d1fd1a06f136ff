// The session log: every line of the tool's log and every note of the
// terminal session (message boxes, causes, banner texts, the status line),
// each with a timestamp, appended to a file that outlives the session, so
// that a day's transfers can be looked up afterwards.
#pragma once

#include <fstream>
#include <string>

namespace stb::app {

// The per-user data folder's log: $XDG_DATA_HOME/stbupgrade/session.log, by
// default ~/.local/share/stbupgrade/session.log (%LOCALAPPDATA% on Windows).
std::string DefaultSessionLogPath();

class SessionLog {
 public:
  // Opens path for appending, making its folder when missing; false with
  // the reason in error.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return out_.is_open(); }

  // A line of the tool's log, as logged.
  void Line(const std::string& text);
  // A note: "what: text".
  void Note(const std::string& what, const std::string& text);
  // A line of the session itself: its start, its end.
  void Session(const std::string& text);

 private:
  void Write(const std::string& text);
  std::ofstream out_;
};

}  // namespace stb::app
