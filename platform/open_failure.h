// Why a device or a file could not be opened, in words the operator can act
// on. The serial backends and the file streams of this system describe every
// failed open here, so the common cases read the same everywhere:
//   busy:     "Device or resource busy; in use by minicom (pid 812)"
//   denied:   "Permission denied; add your user to the group that owns the
//              device (dialout), then log in again"
//   missing:  "No such file or directory; serial ports here: /dev/ttyUSB0"
#pragma once

#include <string>
#include <vector>

namespace stb {

// What the system tells about one failed open.
struct TOpenFailure {
  enum class Kind { Busy, Denied, Missing, Other };
  Kind kind = Kind::Other;
  std::string reason;                // the system's words for the error number
  bool device = false;               // the path names a device, not a file
  std::vector<std::string> holders;  // the programs that hold it: "minicom (pid 812)"
  std::string group;                 // the group that owns the path
  bool group_may_open = false;       // that group may read and write it
  std::string owner;                 // the user that owns the path
  std::vector<std::string> ports;    // for a missing device: the serial ports there are
};

// Looks at the system for the facts behind a failed open of path with the
// error number error: who holds it, who owns it and who may open it.
TOpenFailure ExamineOpenFailure(const std::string& path, int error, bool device);

// The cause as the operator reads it, without the path (the caller's text
// names it): the system's reason, then what to do.
std::string DescribeOpenFailure(const TOpenFailure& failure);

// Both in one, for a serial device (ports: the serial ports that exist, named
// when the device is missing) and for a file.
std::string DescribePortOpenFailure(const std::string& path, int error, const std::vector<std::string>& ports);
std::string DescribeFileOpenFailure(const std::string& path, int error);

}  // namespace stb
