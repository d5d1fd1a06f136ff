/*
 * Writes the terminal session's output and keeps one progress line at the bottom of standard
 * error. LogLine and Note first wipe a drawn progress line, then write their text and redraw it,
 * so scrolling text never mixes with the bars. Progress stores the latest state. Redraw fits that
 * state to the cached width and rewrites it in place, but only when the text changed. Resized
 * drops the cached width.
 */
#include "app/terminal_screen.h"

#include <algorithm>
#include <cstdio>

#include "app/terminal_text.h"

namespace stb::app {

namespace {
constexpr int kDefaultColumns = 80;
constexpr int kWideColumns = 60;    // from here both bars are drawn
constexpr int kLabelWidth = 11;     // "Flash Write", "DB Download"
constexpr int kMinBar = 6;
constexpr int kMaxBar = 24;

std::string Percent(int p) {
  char text[8];
  // Clamping keeps the text at four characters: 150 gives "100%", -5 gives "  0%".
  std::snprintf(text, sizeof text, "%3d%%", std::clamp(p, 0, 100));
  return text;
}

std::string Padded(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string Bar(int p, int width) {
  // Integer division floors: 45% of a 24-wide bar gives 10 '#' and 14 '.'.
  const int filled = std::clamp(p, 0, 100) * width / 100;
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
         "]";
}

// Captions and percentages alone, the size label when it fits too.
std::string Compact(const TProgress& p, size_t room) {
  std::string line = p.label1 + " " + Percent(p.percent1);
  if (!p.label2.empty()) line += "  " + p.label2 + " " + Percent(p.percent2);
  if (line.size() + 2 + p.size.size() <= room) line += "  " + p.size;
  // The cut to room also caps captions that alone are too long.
  return line.substr(0, room);
}
}  // namespace

std::string ProgressLine(const TProgress& p, int columns) {
  if (columns <= 0) columns = kDefaultColumns;
  // One column is kept free so that writing the last character does not wrap the line.
  const size_t room = static_cast<size_t>(std::max(columns - 1, 1));
  if (columns < kWideColumns) return Compact(p, room);
  const std::string l1 = Padded(p.label1, kLabelWidth);
  const std::string l2 = Padded(p.label2, kLabelWidth);
  // "l1 [bar] pp%  l2 [bar] pp%": all but the two bars' insides; then the
  // size label, which gives way first when the bars would be too short.
  const size_t fixed = l1.size() + 1 + 2 + 5 + 2 + l2.size() + 1 + 2 + 5;
  const std::string size = "  " + p.size;
  auto bar_for = [&](size_t used) { return room > used ? std::min(static_cast<int>((room - used) / 2), kMaxBar) : 0; };
  // At 80 columns, room is 79 and the size string "  (23552 / 65536)" is 17 long: bar_for(57)
  // gives 11, so the size stays. At 60 columns bar_for(57) gives 1, below kMinBar, so the size is
  // dropped and the bars get (59-40)/2 = 9.
  const bool with_size = bar_for(fixed + size.size()) >= kMinBar;
  const int bar = bar_for(fixed + (with_size ? size.size() : 0));
  if (bar < kMinBar) return Compact(p, room);
  return l1 + " " + Bar(p.percent1, bar) + " " + Percent(p.percent1) + "  " + l2 + " " + Bar(p.percent2, bar) + " " +
         Percent(p.percent2) + (with_size ? size : std::string());
}

TerminalScreen::TerminalScreen(bool bars, std::function<int()> columns)
    : bars_(bars), columns_(std::move(columns)), out_tty_(IsTerminal(stdout)), err_tty_(IsTerminal(stderr)) {}

void TerminalScreen::LogLine(const std::string& line) {
  ClearBars();
  const std::string shown = out_tty_ ? EscapeControls(line) : line;
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  Redraw();
}

void TerminalScreen::Note(const std::string& what, const std::string& text) {
  ClearBars();
  const std::string shown = err_tty_ ? EscapeControls(text) : text;
  std::fprintf(stderr, "%s: ", what.c_str());
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  Redraw();
}

void TerminalScreen::Progress(const TProgress& p) {
  progress_ = p;
  have_progress_ = true;
  Redraw();
}

void TerminalScreen::Resized() {
  columns_now_ = -1;
  ClearBars();
  Redraw();
}

// The width is asked once, and again after each resize.
int TerminalScreen::Columns() {
  // With no callback the width is 0, which ProgressLine treats as 80.
  if (columns_now_ < 0) columns_now_ = columns_ ? columns_() : 0;
  return columns_now_;
}

void TerminalScreen::Finish() { ClearBars(); }

void TerminalScreen::Redraw() {
  if (!bars_ || !have_progress_) return;
  std::string line = ProgressLine(progress_, Columns());
  if (drawn_ && line == drawn_line_) return;
  // A carriage return goes back to column 0, and ESC [K erases the old bar to the end of the line.
  std::fputs("\r\033[K", stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  drawn_ = true;
  drawn_line_ = std::move(line);
}

void TerminalScreen::ClearBars() {
  // Nothing is written unless a line was drawn, so with bars off no control sequences reach
  // standard error.
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

}  // namespace stb::app
