// The operator's text for a failed open, made from the facts the system gave.
#include "platform/open_failure.h"

namespace stb {

namespace {
// Puts ", " only between items, so {"a", "b"} gives "a, b" and an empty list gives "".
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Chooses the operator's next step by kind; gives "" when there is none, as for a denied or
// missing plain file or any Other failure.
std::string Advice(const TOpenFailure& f) {
  switch (f.kind) {
    case TOpenFailure::Kind::Busy:
      // A file with known holders reads "in use by minicom (pid 812); close it there".
      if (!f.holders.empty())
        return "in use by " + Join(f.holders) + (f.device ? "; close it or choose another port" : "; close it there");
      return f.device ? "another program holds the port; close it or choose another port"
                      : "another program holds the file";
    case TOpenFailure::Kind::Denied:
      if (!f.device) return {};
      // Suggests joining the group only when it may both read and write and is not root; otherwise
      // names the owner when known.
      if (f.group_may_open && !f.group.empty() && f.group != "root")
        return "add your user to the group that owns the device (" + f.group + "), then log in again";
      if (!f.owner.empty()) return "only its owner (" + f.owner + ") may open it";
      return {};
    case TOpenFailure::Kind::Missing:
      if (!f.device) return {};
      if (f.ports.empty()) return "no serial port was found on this system";
      return "serial ports here: " + Join(f.ports);
    case TOpenFailure::Kind::Other:
      return {};
  }
  return {};
}
}  // namespace

std::string DescribeOpenFailure(const TOpenFailure& f) {
  const std::string advice = Advice(f);
  // The result is the reason alone, the advice alone, or "reason; advice" when both are present.
  if (f.reason.empty()) return advice;
  return advice.empty() ? f.reason : f.reason + "; " + advice;
}

std::string DescribePortOpenFailure(const std::string& path, int error, const std::vector<std::string>& ports) {
  TOpenFailure f = ExamineOpenFailure(path, error, true);
  // Only the Missing advice of a device reads this list.
  f.ports = ports;
  return DescribeOpenFailure(f);
}

std::string DescribeFileOpenFailure(const std::string& path, int error) {
  return DescribeOpenFailure(ExamineOpenFailure(path, error, false));
}

}  // namespace stb
