// The station's record of each port and each box: what the view shows and
// what the journal keeps. Fed with the window's events by the station; holds
// no protocol logic of its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/main_window.h"

namespace stb::app {

using TWallClock = std::chrono::system_clock;
using TWallTime = TWallClock::time_point;

enum class TPortState { Idle, Missing, Waiting, Transferring, Done, Failed };
// Where a box's transfer stands, as the banner shows it.
enum class TPhase { Connected, Downloading, Flashing, Uploading };

const char* PortStateName(TPortState s);

// The box's version record as received, and the fields the check reads.
struct TBoxIdentity {
  std::string record;
  std::string model, hw, sw;  // "0A.0B.0C"
  static TBoxIdentity FromRecord(const std::string& record);
};

// The image's header fields, as the window loaded them.
struct TImageInfo {
  std::string file;
  bool has_header = false;
  std::string model, type;
  std::array<int32_t, 3> code{}, hw{}, sw{};
  int32_t start_block = 0, block_count = 0, payload_size = 0;
  static TImageInfo FromWindow(const TMainFrm& frm, const std::string& file);
};

// The USB adapter behind a port, where the system tells it.
struct TUsbIdentity {
  std::string vendor, product, serial;  // ids in hexadecimal, and the adapter's serial number
  std::string name, description;        // its product name, and the system's name for the port
  bool Known() const { return !vendor.empty(); }
};

// One box, from its announcement to its end: a line of the journal.
struct TBoxRecord {
  std::string port, transfer;
  TUsbIdentity usb;
  TWallTime started{}, ended{};
  TImageInfo image;
  TBoxIdentity box;
  bool done = false;
  std::string reason;  // a short word: "upgrade-done", "version-refused", ...
  std::string detail;  // the system's words
  std::string file;    // a database upload's file
  int blocks = 0, retries = 0;
  int64_t bytes = 0;
  double Seconds() const { return std::chrono::duration<double>(ended - started).count(); }
};

// What the view shows of one port.
struct TPortStatus {
  std::string device;
  TPortState state = TPortState::Idle;
  TPhase phase = TPhase::Connected;
  std::string banner;  // the state as the banner shows it
  TBoxIdentity box;
  int blocks_done = 0, blocks_total = 0, retries = 0;
  double rate = 0;  // bytes a second over the transfer so far
  std::string last_result;
  std::optional<TWallTime> last_time;
  int done_count = 0, failed_count = 0;
  std::string last_log;
};

// The word of a transfer's end in the journal ("version-refused"), and its
// short form in the view ("refused").
const char* EndReasonName(TEndReason r);
std::string ShortReason(const std::string& reason);

// Follows one port through its boxes.
class TPortTracker {
 public:
  TPortTracker(std::string device, std::string transfer, std::string waiting_banner);

  void Missing(const std::string& why);
  void Waiting();
  // A box announced itself.
  void BoxStart(TWallTime t, const TImageInfo& image, const TUsbIdentity& usb);
  void VersionRecord(const std::string& record);
  void Phase(TPhase p, TWallTime t, int blocks_total);
  void BlockDone(TWallTime t);
  void Retry();
  void LogLine(const std::string& line) { status_.last_log = line; }
  // The box's end; nothing when no box was on the port.
  std::optional<TBoxRecord> End(TWallTime t, bool done, const std::string& reason, const std::string& detail,
                                const std::string& file = {});

  bool BoxOn() const { return box_on_; }
  const TPortStatus& Status() const { return status_; }

 private:
  void SetBanner();
  std::string transfer_, waiting_banner_;
  TPortStatus status_;
  TBoxRecord current_;
  bool box_on_ = false;
  TWallTime phase_start_{};
};

}  // namespace stb::app
