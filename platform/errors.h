// Error types raised by the platform layer and the engine. Each carries the
// text that the default exception report shows to the operator and, where the
// system gave one, its cause: the reason in the system's words and what the
// operator can do about it, shown under the text.
#pragma once

#include <stdexcept>
#include <string>

namespace stb {

class EStbError : public std::runtime_error {
 public:
  explicit EStbError(const std::string& text, std::string cause = {})
      : std::runtime_error(text), cause_(std::move(cause)) {}
  // Empty when the system gave no reason.
  const std::string& Cause() const { return cause_; }

 private:
  std::string cause_;
};

// A text that does not read as an integer: "'%s' is not a valid integer value".
class EConvertError : public EStbError {
 public:
  using EStbError::EStbError;
};

// A file that cannot be opened: "Cannot open file %s".
class EFOpenError : public EStbError {
 public:
  using EStbError::EStbError;
};

// A file that cannot be created: "Cannot create file %s".
class EFCreateError : public EStbError {
 public:
  using EStbError::EStbError;
};

// A file that cannot be written whole: "Cannot write file %s: reason", with
// the system's reason.
class EWriteError : public EStbError {
 public:
  using EStbError::EStbError;
};

// A serial device that cannot be opened, or a property set at the wrong time.
// The text names the device and the system's reason; the system's error
// number (errno, or GetLastError on Windows) stays with it, 0 when none.
class ESerialError : public EStbError {
 public:
  explicit ESerialError(const std::string& text, int system_error = 0)
      : EStbError(text), system_error_(system_error) {}
  int SystemError() const { return system_error_; }

 private:
  int system_error_ = 0;
};

// The settings store cannot be read or written.
class ESettingsError : public EStbError {
 public:
  using EStbError::EStbError;
};

}  // namespace stb
