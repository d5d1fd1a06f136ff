// The process's file-size limit, lowered for a test: a write past it fails
// with EFBIG, as SIGXFSZ is ignored meanwhile. Both are restored after.
// Windows has no such limit: there kAvailable is false, and the tests that
// need it are skipped; the failing-stream doubles cover the same paths.
#pragma once

#include <cstdint>

#ifdef _WIN32

namespace stb::testing {

class FileSizeLimit {
 public:
  static constexpr bool kAvailable = false;
  static constexpr const char* kMissing = "the system has no file-size limit for a process";
  explicit FileSizeLimit(uint64_t) {}
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

}  // namespace stb::testing

#else

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace stb::testing {

class FileSizeLimit {
 public:
  static constexpr bool kAvailable = true;
  static constexpr const char* kMissing = "";
  explicit FileSizeLimit(uint64_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_handler_)(int) = SIG_DFL;
};

}  // namespace stb::testing

#endif
