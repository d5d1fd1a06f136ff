// The terminal session's output: the log on standard output, notes (message
// boxes, their causes, banner texts, the status line) on standard error, and
// on a terminal the two progress bars, redrawn in place on one line that
// fits the terminal's width. Text from outside is escaped on a terminal.
#pragma once

#include <functional>
#include <string>

namespace stb::app {

// What the progress line shows: the two bars with their captions, and the
// size label ("(23552 / 65536)").
struct TProgress {
  std::string label1;
  int percent1 = 0;
  std::string label2;
  int percent2 = 0;
  std::string size;
};

// The progress line for a terminal of the given width. From 60 columns both
// bars with their captions; below, one compact line of captions and
// percentages. It is never longer than columns - 1, so it never wraps.
std::string ProgressLine(const TProgress& p, int columns);

class TerminalScreen {
 public:
  // bars: draw the progress line on standard error; columns: the terminal's
  // width now (0 when unknown).
  TerminalScreen(bool bars, std::function<int()> columns);
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void LogLine(const std::string& line);
  // "what: text" on standard error.
  void Note(const std::string& what, const std::string& text);
  void Progress(const TProgress& p);
  // The terminal changed its size: the line is drawn again to the new width.
  void Resized();
  // Clears the progress line before the session ends.
  void Finish();

 private:
  void Redraw();
  void ClearBars();
  int Columns();

  bool bars_;
  std::function<int()> columns_;
  bool out_tty_;
  bool err_tty_;
  bool drawn_ = false;
  bool have_progress_ = false;
  TProgress progress_;
  // The line as drawn last, and the width it was fitted to (-1: ask again):
  // a block changes the size label, and the line is written again only when
  // what it shows has changed.
  std::string drawn_line_;
  int columns_now_ = -1;
};

}  // namespace stb::app
