// Exclusive file streams on POSIX: every open takes a non-blocking exclusive
// lock on its own open file description, so a second open of the same file
// fails, from this process or another.
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/errors.h"
#include "platform/open_failure.h"

namespace stb {

struct TFileStream::Impl {
  int fd = -1;
};

namespace {
// Opens without blocking (a FIFO would otherwise wait for a writer) and
// accepts regular files only. On failure sets cause to why.
int OpenLocked(const std::string& name, int flags, std::string& cause) {
  if (name.empty()) {
    cause = "no file is named";
    return -1;
  }
  int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    cause = DescribeFileOpenFailure(name, errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    cause = DescribeFileOpenFailure(name, errno);
  } else if (!S_ISREG(st.st_mode)) {
    cause = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);  // not to be taken for a holder
    cause = DescribeFileOpenFailure(name, error);
    return -1;
  }
  if (!cause.empty()) {
    ::close(fd);
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}
}  // namespace

TFileStream::TFileStream(const std::string& name, Mode mode) : name_(name), impl_(std::make_unique<Impl>()) {
  if (mode == Mode::OpenRead) {
    std::string cause;
    impl_->fd = OpenLocked(name, O_RDONLY, cause);
    if (impl_->fd < 0) throw EFOpenError("Cannot open file " + name, cause);
  } else {
    // Truncate only once the lock is held, so a file that another stream
    // holds is left untouched.
    std::string cause;
    impl_->fd = OpenLocked(name, O_RDWR | O_CREAT, cause);
    if (impl_->fd >= 0 && ::ftruncate(impl_->fd, 0) != 0) cause = DescribeFileOpenFailure(name, errno);
    if (!cause.empty()) {
      if (impl_->fd >= 0) ::close(impl_->fd);
      throw EFCreateError("Cannot create file " + name, cause);
    }
  }
}

TFileStream::~TFileStream() {
  if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<char*>(buffer);
  int32_t total = 0;
  while (total < count) {
    ssize_t n = ::read(impl_->fd, p + total, static_cast<size_t>(count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<int32_t>(n);
  }
  return total;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const auto* p = static_cast<const char*>(buffer);
  int32_t total = 0;
  while (total < count) {
    ssize_t n = ::write(impl_->fd, p + total, static_cast<size_t>(count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) last_error_ = std::strerror(errno);
    if (n <= 0) break;
    total += static_cast<int32_t>(n);
  }
  return total;
}

int64_t TFileStream::Seek(int64_t offset, Origin origin) {
  int whence = origin == Origin::Begin ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(impl_->fd, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TFileStream::Size() {
  struct stat st {};
  if (::fstat(impl_->fd, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

std::string GetCurrentDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

bool RenameFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool DeleteFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

bool IsPathDelimiter(char c) { return c == '/'; }

}  // namespace stb
