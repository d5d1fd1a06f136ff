// The causes of failed opens: the operator's text for each common case, and
// the facts the system gives about a held file, a device of a group and a
// missing device.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/open_failure.h"
#include "test_support.h"

namespace stb::testing {
namespace {

using Kind = TOpenFailure::Kind;

struct TextCase {
  const char* name;
  TOpenFailure failure;
  const char* text;
};

class DescribeOpenFailureTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DescribeOpenFailureTest, NamesTheReasonAndWhatToDo) {
  EXPECT_EQ(DescribeOpenFailure(GetParam().failure), GetParam().text);
}

TOpenFailure Fact(Kind kind, const char* reason, bool device) {
  TOpenFailure f;
  f.kind = kind;
  f.reason = reason;
  f.device = device;
  return f;
}

TOpenFailure With(TOpenFailure f, void (*change)(TOpenFailure&)) {
  change(f);
  return f;
}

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
                        f.group = "dialout";
                        f.group_may_open = true;
                        f.owner = "root";
                      }),
                 "Permission denied; add your user to the group that owns the device (dialout), then log in "
                 "again"},
        TextCase{"DeniedOwnerOnlyDevice",
                 With(Fact(Kind::Denied, "Permission denied", true),
                      [](TOpenFailure& f) {
                        f.group = "tty";
                        f.owner = "alice";
                      }),
                 "Permission denied; only its owner (alice) may open it"},
        TextCase{"DeniedFile",
                 With(Fact(Kind::Denied, "Permission denied", false),
                      [](TOpenFailure& f) {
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

// A child process that holds a file open with an exclusive lock until the
// fixture ends.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      ::flock(fd, LOCK_EX);
      [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    char c;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~HeldFile() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class ExamineOpenFailureTest : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(ExamineOpenFailureTest, AHeldFileNamesTheProgramThatHoldsIt) {
  const std::string path = dir / "held.bin";
  HeldFile holder(path);
  const TOpenFailure f = ExamineOpenFailure(path, EWOULDBLOCK, false);
  EXPECT_EQ(f.kind, Kind::Busy);
  EXPECT_EQ(f.reason, "Device or resource busy") << "a lock that a second open meets reads as busy";
  ASSERT_EQ(f.holders.size(), 1u);
  EXPECT_NE(f.holders[0].find("(pid " + std::to_string(holder.Pid()) + ")"), std::string::npos) << f.holders[0];

  // The file stream carries that cause with its own text.
  try {
    TFileStream stream(path, TFileStream::Mode::OpenRead);
    FAIL() << "a held file opened";
  } catch (const EFOpenError& e) {
    EXPECT_STREQ(e.what(), ("Cannot open file " + path).c_str());
    EXPECT_NE(e.Cause().find("in use by "), std::string::npos) << e.Cause();
    EXPECT_NE(e.Cause().find(std::to_string(holder.Pid())), std::string::npos) << e.Cause();
  }
}

TEST_F(ExamineOpenFailureTest, FileStreamErrorsCarryTheSystemsReason) {
  try {
    TFileStream stream(dir / "missing.bin", TFileStream::Mode::OpenRead);
    FAIL() << "a missing file opened";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Cause(), "No such file or directory");
  }
  try {
    TFileStream stream(dir / "no-folder/new.zdf", TFileStream::Mode::Create);
    FAIL() << "a file in a missing folder was made";
  } catch (const EFCreateError& e) {
    EXPECT_STREQ(e.what(), ("Cannot create file " + dir / "no-folder/new.zdf").c_str());
    EXPECT_EQ(e.Cause(), "No such file or directory");
  }
  try {
    TFileStream stream(dir.Path(), TFileStream::Mode::OpenRead);
    FAIL() << "a folder opened as a file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Cause(), "a folder, not a file");
  }
}

// A terminal device of the group "dialout" that the group may use, as serial
// ports are: the cause names that group.
TEST_F(ExamineOpenFailureTest, ADeniedDeviceNamesItsGroup) {
  const group* dialout = ::getgrnam("dialout");
  if (::geteuid() != 0 || dialout == nullptr) GTEST_SKIP() << "needs root and a group dialout";
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  const std::string slave = ::ptsname(master);
  ASSERT_EQ(::chown(slave.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(slave.c_str(), 0660), 0);
  const TOpenFailure f = ExamineOpenFailure(slave, EACCES, true);
  EXPECT_EQ(f.kind, Kind::Denied);
  EXPECT_EQ(f.group, "dialout");
  EXPECT_TRUE(f.group_may_open);
  EXPECT_EQ(DescribeOpenFailure(f),
            "Permission denied; add your user to the group that owns the device (dialout), then log in again");
  ::close(master);
}

TEST_F(ExamineOpenFailureTest, AMissingDeviceListsThePortsThatExist) {
  EXPECT_EQ(DescribePortOpenFailure(dir / "ttyNONE", ENOENT, {"/dev/ttyS0", "/dev/ttyACM0"}),
            "No such file or directory; serial ports here: /dev/ttyS0, /dev/ttyACM0");
}

}  // namespace
}  // namespace stb::testing
