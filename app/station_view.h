// The station's view: a header with the image and the counters, then one
// line per port, fitted to a width. On a terminal it is redrawn in place;
// elsewhere each event (a box's start and end, a port lost or found) is one
// plain line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/station_model.h"

namespace stb::app {

struct TStationSnapshot {
  std::string image, transfer;
  int ended = 0, success = 0, failure = 0, in_progress = 0;
  int limit = 0;  // --boxes N; 0 none
  bool stopping = false;
  TWallTime started{}, now{};
  std::vector<TPortStatus> ports;
  std::vector<std::string> events;  // the latest event lines, oldest first
};

// The view's lines, none wider than width (at least 20).
std::vector<std::string> RenderView(const TStationSnapshot& s, int width);
// "12:01:33" in local time.
std::string ClockTime(TWallTime t);
// The plain lines of a box's start and end.
std::string StartLine(TWallTime t, const std::string& port);
std::string EndLine(const TBoxRecord& r);
// The closing line with the counters.
std::string TotalsLine(const TStationSnapshot& s);

class IStationOutput {
 public:
  virtual ~IStationOutput() = default;
  virtual void Event(const std::string& line) = 0;
  virtual void Update(const TStationSnapshot& s) = 0;
  virtual void Finish(const TStationSnapshot& s) = 0;
};

// One plain line per event, flushed at once.
class TPlainOutput : public IStationOutput {
 public:
  explicit TPlainOutput(FILE* out) : out_(out) {}
  void Event(const std::string& line) override;
  void Update(const TStationSnapshot&) override {}
  void Finish(const TStationSnapshot& s) override;

 private:
  FILE* out_;
};

// The whole view, redrawn in place; width() gives the terminal's width.
class TTerminalOutput : public IStationOutput {
 public:
  TTerminalOutput(FILE* out, int (*width)(FILE*)) : out_(out), width_(width) {}
  void Event(const std::string&) override {}
  void Update(const TStationSnapshot& s) override;
  void Finish(const TStationSnapshot& s) override;

 private:
  FILE* out_;
  int (*width_)(FILE*);
  bool cleared_ = false;
};

}  // namespace stb::app
