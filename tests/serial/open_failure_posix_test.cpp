// The facts behind a failed open on POSIX: the program holding a file, the
// system's reason carried by the file streams, the group of a denied device,
// the ports named for a missing one.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/open_failure.h"

namespace stb {
namespace {

using Kind = TOpenFailure::Kind;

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
  void SetUp() override {
    char tmpl[] = "/tmp/stbupgrade-open-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

TEST_F(ExamineOpenFailureTest, AHeldFileNamesTheProgramThatHoldsIt) {
  const std::string path = Path("held.bin");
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
    TFileStream stream(Path("missing.bin"), TFileStream::Mode::OpenRead);
    FAIL() << "a missing file opened";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Cause(), "No such file or directory");
  }
  try {
    TFileStream stream(Path("no-folder/new.zdf"), TFileStream::Mode::Create);
    FAIL() << "a file in a missing folder was made";
  } catch (const EFCreateError& e) {
    EXPECT_STREQ(e.what(), ("Cannot create file " + Path("no-folder/new.zdf")).c_str());
    EXPECT_EQ(e.Cause(), "No such file or directory");
  }
  try {
    TFileStream stream(dir, TFileStream::Mode::OpenRead);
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
  EXPECT_EQ(DescribePortOpenFailure(Path("ttyNONE"), ENOENT, {"/dev/ttyS0", "/dev/ttyACM0"}),
            "No such file or directory; serial ports here: /dev/ttyS0, /dev/ttyACM0");
}

}  // namespace
}  // namespace stb
