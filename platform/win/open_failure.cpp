// The facts behind a failed open on Windows: the C library's error number
// and its words. The system does not name the program that holds a port.
#include "platform/open_failure.h"

#include <cerrno>
#include <cstring>

namespace stb {

TOpenFailure ExamineOpenFailure(const std::string&, int error, bool device) {
  TOpenFailure f;
  f.reason = std::strerror(error);
  f.device = device;
  if (error == EBUSY || error == EWOULDBLOCK) f.kind = TOpenFailure::Kind::Busy;
  if (error == EACCES || error == EPERM) f.kind = TOpenFailure::Kind::Denied;
  if (error == ENOENT || error == ENODEV || error == ENXIO) f.kind = TOpenFailure::Kind::Missing;
  return f;
}

}  // namespace stb
