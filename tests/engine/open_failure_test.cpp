// The causes of failed opens: the operator's text for each common case. The
// facts behind them are the system's (tests/serial/open_failure_posix_test).
#include "platform/open_failure.h"
#include "test_support.h"

namespace stb::testing {
namespace {

using Kind = TOpenFailure::Kind;

// One expected text per case. The name becomes the test's name through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct TextCase {
  const char* name;
  TOpenFailure failure;
  const char* text;
};

class DescribeOpenFailureTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DescribeOpenFailureTest, NamesTheReasonAndWhatToDo) {
  EXPECT_EQ(DescribeOpenFailure(GetParam().failure), GetParam().text);
}

// Sets only the kind, the system's reason text and whether the path is a device. The holders,
// group, owner and ports keep their defaults, which is what the cases without extra facts test.
TOpenFailure Fact(Kind kind, const char* reason, bool device) {
  TOpenFailure f;
  f.kind = kind;
  f.reason = reason;
  f.device = device;
  return f;
}

// Takes the failure by value and applies the captureless lambda to that copy, so each case stays a
// single expression.
TOpenFailure With(TOpenFailure f, void (*change)(TOpenFailure&)) {
  change(f);
  return f;
}

// The text always begins with the reason. Device cases add advice about choosing a port. Busy
// lists the holders joined by ", " when they are known. Denied names the group only when the group
// may open the device, and otherwise names the owner. Missing lists the serial ports found. Other
// kinds give the reason alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeOpenFailureTest,
    ::testing::Values(
        TextCase{"BusyPortWithHolder",
                 With(Fact(Kind::Busy, "Device or resource busy", true),
                      [](TOpenFailure& f) { f.holders = {"minicom (pid 812)", "screen (pid 90)"}; }),
                 "Device or resource busy; in use by minicom (pid 812), screen (pid 90); close it or choose "
                 "another port"},
        TextCase{"BusyFileWithHolder",
                 With(Fact(Kind::Busy, "Device or resource busy", false),
                      [](TOpenFailure& f) { f.holders = {"stbupgrade (pid 77)"}; }),
                 "Device or resource busy; in use by stbupgrade (pid 77); close it there"},
        TextCase{"BusyPortHolderUnknown", Fact(Kind::Busy, "Device or resource busy", true),
                 "Device or resource busy; another program holds the port; close it or choose another port"},
        TextCase{"BusyFile", Fact(Kind::Busy, "Device or resource busy", false),
                 "Device or resource busy; another program holds the file"},
        TextCase{"DeniedGroupDevice",
                 With(Fact(Kind::Denied, "Permission denied", true),
                      [](TOpenFailure& f) {
                        // With group_may_open set, joining the group is given as the remedy,
                        // naming that group.
                        f.group = "dialout";
                        f.group_may_open = true;
                        f.owner = "root";
                      }),
                 "Permission denied; add your user to the group that owns the device (dialout), then log in "
                 "again"},
        TextCase{"DeniedOwnerOnlyDevice",
                 With(Fact(Kind::Denied, "Permission denied", true),
                      [](TOpenFailure& f) {
                        // Without group_may_open the group is not offered, and the text names the
                        // owner alone.
                        f.group = "tty";
                        f.owner = "alice";
                      }),
                 "Permission denied; only its owner (alice) may open it"},
        TextCase{"DeniedFile",
                 With(Fact(Kind::Denied, "Permission denied", false),
                      [](TOpenFailure& f) {
                        // For a file, the same group facts as a device case produce no advice:
                        // only the reason is given.
                        f.group = "dialout";
                        f.group_may_open = true;
                      }),
                 "Permission denied"},
        TextCase{"MissingDeviceOthersThere",
                 With(Fact(Kind::Missing, "No such file or directory", true),
                      [](TOpenFailure& f) { f.ports = {"/dev/ttyS0", "/dev/ttyUSB0"}; }),
                 "No such file or directory; serial ports here: /dev/ttyS0, /dev/ttyUSB0"},
        TextCase{"MissingDeviceNoneThere", Fact(Kind::Missing, "No such file or directory", true),
                 "No such file or directory; no serial port was found on this system"},
        TextCase{"MissingFile", Fact(Kind::Missing, "No such file or directory", false),
                 "No such file or directory"},
        TextCase{"OtherError", Fact(Kind::Other, "Input/output error", true), "Input/output error"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stb::testing
