/*
 * Renders the station's state as text: a two-line header with the transfer, image, elapsed time
 * and counters, a table with one row per port, then the latest event lines. The table's columns
 * are chosen from a fixed list by priority so each line fits the width, and the log column takes
 * whatever is left. The same helpers build the plain start, end and totals lines. The plain output
 * prints events as lines, while the terminal output redraws the whole view in place with escape
 * codes on each update.
 */
#include "app/station_view.h"

#include <algorithm>
#include <ctime>

namespace stb::app {

namespace {

constexpr int kGap = 1;

// Pads or truncates to exactly width characters, marking a cut with a tilde: Fit("abcdef", 4)
// gives "abc~", Fit("ab", 4) gives "ab" and two spaces.
std::string Fit(const std::string& s, int width) {
  if (width <= 0) return {};
  if (static_cast<int>(s.size()) <= width) return s + std::string(static_cast<size_t>(width) - s.size(), ' ');
  if (width == 1) return "~";
  return s.substr(0, static_cast<size_t>(width - 1)) + "~";
}

std::string Cut(const std::string& s, int width) {
  return static_cast<int>(s.size()) <= width ? s : s.substr(0, static_cast<size_t>(width));
}

std::string Duration(double seconds) {
  // Negative durations show as 00:00:00; hours do not wrap, so 90061 seconds gives 25:01:01.
  const long s = static_cast<long>(seconds < 0 ? 0 : seconds);
  char text[80];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string Rate(double bytes_per_second) {
  // Kilobytes of 1000 bytes with one decimal: 2560 gives "2.6"; zero or negative gives an empty
  // cell.
  if (bytes_per_second <= 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes_per_second / 1000);
  return text;
}

std::string BoxText(const TBoxIdentity& b) {
  if (b.record.empty()) return "";
  return b.model + " " + b.hw + " " + b.sw;
}

struct TColumn {
  const char* title;
  int priority;  // lower stays longer when the width is short
  int cap;       // widest a cell may make the column
  std::string (*cell)(const TPortStatus&);
};

// Priority 0 columns, port and state, are always shown; the log column must stay last, since
// kLogColumn is taken as the final entry.
const TColumn kColumns[] = {
    {"PORT", 0, 20,
     [](const TPortStatus& p) { return p.device.rfind("/dev/", 0) == 0 ? p.device.substr(5) : p.device; }},
    {"STATE", 0, 20, [](const TPortStatus& p) { return p.banner; }},
    {"BOX HW SW", 2, 34, [](const TPortStatus& p) { return BoxText(p.box); }},
    {"BLOCKS", 1, 11,
     [](const TPortStatus& p) {
       return p.blocks_total > 0 ? std::to_string(p.blocks_done) + "/" + std::to_string(p.blocks_total)
                                 : std::string();
     }},
    {"KB/S", 4, 6, [](const TPortStatus& p) { return Rate(p.rate); }},
    {"RETRY", 5, 5, [](const TPortStatus& p) { return p.blocks_total > 0 ? std::to_string(p.retries) : ""; }},
    {"LAST", 3, 20,
     [](const TPortStatus& p) {
       return p.last_time ? p.last_result + " " + ClockTime(*p.last_time) : std::string();
     }},
    {"OK/FAIL", 6, 9,
     [](const TPortStatus& p) { return std::to_string(p.done_count) + "/" + std::to_string(p.failed_count); }},
    {"LOG", 7, 1000, [](const TPortStatus& p) { return p.last_log; }},
};
constexpr size_t kLogColumn = std::size(kColumns) - 1;

}  // namespace

// localtime_r fills a local tm, so the conversion does not share static storage.
std::string ClockTime(TWallTime t) {
  const std::time_t secs = TWallClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string StartLine(TWallTime t, const std::string& port) { return ClockTime(t) + " " + port + " start"; }

std::string EndLine(const TBoxRecord& r) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", r.Seconds());
  std::string line = ClockTime(r.ended) + " " + r.port + " end: " + (r.done ? "done" : "failed") + " (" + r.reason +
                     ")";
  // The box is named only when its record is set, and the detail is added only to a failed box.
  if (!r.box.record.empty()) line += ", box " + r.box.model + " hw " + r.box.hw + " sw " + r.box.sw;
  line += ", " + std::to_string(r.blocks) + " blocks, " + std::to_string(r.retries) + " retries, " + seconds;
  if (!r.file.empty()) line += ", file " + r.file;
  if (!r.done && !r.detail.empty()) line += ": " + r.detail;
  return line;
}

std::string TotalsLine(const TStationSnapshot& s) {
  // The limit shows as a denominator only when set: "Boxes 3/10" with a limit of 10, "Boxes 3"
  // without.
  return "Boxes " + std::to_string(s.ended) + (s.limit > 0 ? "/" + std::to_string(s.limit) : "") + "  Success " +
         std::to_string(s.success) + "  Failure " + std::to_string(s.failure) + "  In progress " +
         std::to_string(s.in_progress);
}

std::vector<std::string> RenderView(const TStationSnapshot& s, int width) {
  // Widths below 20 are raised to 20, so a smaller requested width yields lines of up to 20.
  width = std::max(width, 20);
  const double elapsed = std::chrono::duration<double>(s.now - s.started).count();
  int missing = 0;
  for (const auto& p : s.ports) missing += p.state == TPortState::Missing;
  std::vector<std::string> lines;
  lines.push_back(Cut("Station  " + s.transfer + "  " + s.image + "  " + Duration(elapsed) +
                          (s.stopping ? "  stopping after the current transfers" : ""),
                      width));
  lines.push_back(Cut(TotalsLine(s) + "  Ports " + std::to_string(s.ports.size()) +
                          (missing ? " (" + std::to_string(missing) + " missing)" : ""),
                      width));

  // Each column as wide as its widest cell; the columns that fit by
  // priority are kept, the log takes what is left.
  const size_t n = std::size(kColumns);
  std::vector<std::vector<std::string>> cells(n);
  std::vector<int> widths(n);
  for (size_t c = 0; c < n; ++c) {
    int w = static_cast<int>(std::string(kColumns[c].title).size());
    for (const auto& p : s.ports) {
      cells[c].push_back(kColumns[c].cell(p));
      w = std::max(w, static_cast<int>(cells[c].back().size()));
    }
    // A column is as wide as its title or widest cell, whichever is larger, but never beyond its
    // cap.
    widths[c] = std::min(w, kColumns[c].cap);
  }
  std::vector<bool> shown(n, false);
  // The first two columns are counted in regardless of width; an overflow from them is settled
  // after selection.
  int used = widths[0] + kGap + widths[1];
  shown[0] = shown[1] = true;
  // Priorities 1 to 7 are tried in turn, a column added only if it still fits after a gap; a
  // skipped column does not stop a later, narrower one. The log is reserved 10 characters while
  // choosing.
  for (int priority = 1; priority <= 7; ++priority) {
    for (size_t c = 0; c < n; ++c) {
      if (kColumns[c].priority != priority) continue;
      const int w = c == kLogColumn ? 10 : widths[c];
      if (used + kGap + w > width) continue;
      shown[c] = true;
      used += kGap + w;
    }
  }
  // The log gets its reserved 10 plus what is left: at width 100 with 70 used, including those 10,
  // it gets 40.
  if (shown[kLogColumn]) widths[kLogColumn] = width - (used - 10);
  // Too narrow for the two first columns: the state gives way first.
  if (used > width) widths[1] = std::max(1, width - widths[0] - kGap);
  // Should the port column alone still overflow, it shrinks too, keeping at least one character.
  if (widths[0] + kGap + widths[1] > width) widths[0] = std::max(1, width - kGap - widths[1]);

  auto row = [&](auto text_of) {
    std::string line;
    for (size_t c = 0; c < n; ++c) {
      if (!shown[c]) continue;
      if (!line.empty()) line += std::string(kGap, ' ');
      line += Fit(text_of(c), widths[c]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return Cut(line, width);
  };
  lines.push_back(row([](size_t c) { return std::string(kColumns[c].title); }));
  // cells holds each column's cells in port order, so row i reads the i-th port's cell of every
  // shown column.
  for (size_t i = 0; i < s.ports.size(); ++i) lines.push_back(row([&](size_t c) { return cells[c][i]; }));
  if (!s.events.empty()) {
    lines.emplace_back();
    for (const auto& e : s.events) lines.push_back(Cut(e, width));
  }
  return lines;
}

void TPlainOutput::Event(const std::string& line) {
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

// The totals line is printed as one more event.
void TPlainOutput::Finish(const TStationSnapshot& s) { Event(TotalsLine(s)); }

void TTerminalOutput::Update(const TStationSnapshot& s) {
  // Home, each line cleared to its end, the rest of the screen cleared.
  std::string text = cleared_ ? "\033[H" : "\033[H\033[2J";
  cleared_ = true;
  // The width is asked on every update, so a resized terminal is drawn at its new size.
  for (const auto& line : RenderView(s, width_(out_))) text += line + "\033[K\n";
  text += "\033[J";
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

void TTerminalOutput::Finish(const TStationSnapshot& s) { Update(s); }

}  // namespace stb::app
