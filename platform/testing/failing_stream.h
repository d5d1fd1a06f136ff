// A file stream double whose writes fail on demand, as on a full disk.
#pragma once

#include <memory>
#include <string>

#include "platform/file_stream.h"

namespace stb::testing {

// A created file whose write number fail_at (counted from 1) takes only half
// of its bytes and fails with the reason of a full disk. Later writes go
// through again.
class FailingWriteStream : public TFileStream {
 public:
  FailingWriteStream(const std::string& name, int fail_at) : TFileStream(name, Mode::Create), fail_at_(fail_at) {}
  int32_t Write(const void* buffer, int32_t count) override {
    if (++writes_ != fail_at_) return TFileStream::Write(buffer, count);
    const int32_t written = TFileStream::Write(buffer, count / 2);
    last_error_ = kReason;
    return written;
  }
  static constexpr const char* kReason = "No space left on device";

 private:
  int fail_at_;
  int writes_ = 0;
};

// A stream maker for TMainFrm::CreateWriteStream whose streams fail their
// write number fail_at.
inline auto FailingWrites(int fail_at) {
  return [fail_at](const std::string& name) -> std::unique_ptr<TFileStream> {
    return std::make_unique<FailingWriteStream>(name, fail_at);
  };
}

}  // namespace stb::testing
