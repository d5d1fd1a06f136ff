// The options of "stbupgrade station".
#pragma once

#include <string>
#include <vector>

#include "app/commands.h"

namespace stb::app {

struct TStationOptions {
  std::vector<std::string> ports;   // --port, in the order given
  bool ports_from_system = false;
  std::string file;                 // image or packed file; empty for a db-upload without one
  std::string transfer = "upgrade"; // upgrade, db-upload or db-download
  std::string journal;              // empty: station-YYYYMMDD.jsonl in the current folder
  std::string log_dir;              // empty: each port's log in its own folder
  std::string out_dir = "station-ports";  // the ports' folders
  std::string edition;              // empty: the build's
  std::string keys;                 // typed into every port's window after start-up
  int boxes = 0;                    // 0: no limit
  double timeout = 0;               // seconds; 0: none
  double stall = 30;                // seconds of silence that fail a box
  double retry = 2;                 // seconds between attempts to open a missing port
};

// Parses the options; false with a message in error.
bool ParseStationOptions(const Args& args, TStationOptions& o, std::string& error, bool& help);
extern const char* const kStationHelp;

}  // namespace stb::app
