// The version record and the compatibility check before a download.
#include "main/main_window.h"
#include "main/text_util.h"
#include "protocol/version_record.h"

namespace stb {

// Fields 0 to 8 take the text before each successive comma, trimmed. Once no comma is left, the
// remaining ones are cleared, and field 9 takes whatever is left, commas included. Example: "a,
// b,c" gives f[0]="a", f[1]="b", f[2] to f[8] empty and f[9]="c".
TVersionFields SplitVersionRecord(const std::string& record) {
  constexpr size_t kRemainderLimit = 200;
  TVersionFields fields;
  std::string rest = record;
  for (size_t i = 0; i < 9; ++i) {
    const size_t comma = rest.find(',');
    if (comma == std::string::npos) {
      fields[i].clear();
      rest = rest.substr(0, kRemainderLimit);
    } else {
      fields[i] = Trim(rest.substr(0, comma));
      // Each step keeps at most 200 characters after the comma, so field 9 is never longer than
      // that before trimming.
      rest = rest.substr(comma + 1, kRemainderLimit);
    }
  }
  fields[9] = Trim(rest);
  return fields;
}

// Empty text, any non-hexadecimal character or a value above 32 bits all give 0, the same as a
// field of "0". Example: "1A" gives 26.
int64_t HexField(const std::string& field) {
  if (field.empty()) return 0;
  uint64_t v = 0;
  for (char c : field) {
    if (!IsHexDigit(c)) return 0;
    // OR-ing 0x20 lowers 'A' to 'F', so one formula serves both cases: 'B' becomes 'b', giving 11.
    v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    // The limit is checked after each digit, so nine digits such as "100000000" return 0 at once.
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<int64_t>(v);
}

// The checks run in order. Outside supervisor and engineer modes a mismatch refuses; inside them
// it is only logged. "ack" is sent for a blank device or after the report.
void TMainFrm::HandleVersionRecord(const std::string& record) {
  if (OnVersionRecord) OnVersionRecord(record);
  const TVersionFields f = SplitVersionRecord(record);
  const bool operator_mode = FSupervisorMode || FEngineerMode;
  // The refusal's reason is the mismatch line just logged.
  auto refuse = [this] {
    // An empty log gives the end an empty reason.
    const std::string why = Memo2.Lines().empty() ? std::string() : Memo2.Lines().back();
    Log("Upgrade Fail");
    ResetTransfer();
    EndTransfer(TEndReason::VersionRefused, why);
  };

  // 1. Model name.
  if (f[3] != FModelName) {
    Log("Target Model Mismatch : " + f[3]);
    if (!operator_mode) return refuse();
  }
  // 2. Blank memory.
  for (size_t i : {0, 1, 2, 4, 5, 6, 7, 8, 9}) {
    // The match is exact, so "FF" does not count. One such field sends "ack" and returns, skipping
    // the version checks and the report.
    if (f[i] == "ff") {
      Log("The set-set-box eeprom/flash is blank!");
      Log("The eeprom data:" + record);
      VaComm1.SendString("ack");
      return;
    }
  }
  // Fields 7 to 9 hold the hardware version and 4 to 6 the software version; an unreadable part
  // counts as 0.
  const int64_t hw[3] = {HexField(f[7]), HexField(f[8]), HexField(f[9])};
  const int64_t sw[3] = {HexField(f[4]), HexField(f[5]), HexField(f[6])};
  const std::string target_sw = f[4] + "." + f[5] + "." + f[6];
  // 3. Old version indication skips the comparison.
  if (hw[0] == 1 || hw[0] == 2) {
    Log("The set-set-box version indication is old!");
    Log("Start to upgrade without comparing!");
    Log("==================================");
    Log("");
  } else {
    // 4. Hardware.
    if (hw[0] != FHwVersion[0] || hw[1] != FHwVersion[1] || hw[2] != FHwVersion[2]) {
      Log("Hardware Version Mismatch");
      if (!operator_mode) return refuse();
    }
    // 5. Software: never written over newer software without an operator
    // mode. The packing can pass 32 bits, so it is done in 64.
    const int64_t image = int64_t{FSwVersion[0]} * 65536 + int64_t{FSwVersion[1]} * 256 + FSwVersion[2];
    // Example: 1.2.3 packs to 65536 + 512 + 3 = 66051. An image of 1.2.3 against a target of 1.3.0
    // (66304) is refused outside operator mode; equal versions pass.
    const int64_t target = sw[0] * 65536 + sw[1] * 256 + sw[2];
    if (image < target) {
      Log(target_sw + ": Software Version is High");
      if (!operator_mode) return refuse();
    }
  }
  // 6. Report and accept.
  Log("STB s/w ver" + target_sw);
  Log("-. Model Name       : " + FModelName);
  Log("-. Hardware Version : " + FormatVersion(hw[0], hw[1], hw[2]));
  Log("-. Software Version : " + FormatVersion(sw[0], sw[1], sw[2]));
  VaComm1.SendString("ack");
}

}  // namespace stb
