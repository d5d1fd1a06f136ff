// The facts behind a failed open on Windows: the kind of failure from the C
// library's error number. The system does not name the program that holds a
// port or a file.
#include "platform/open_failure.h"

#include <cerrno>
#include <cstring>

namespace stb {

TOpenFailure ExamineOpenFailure(const std::string&, int error, bool device) {
  TOpenFailure f;
  f.reason = std::strerror(error);
  f.device = device;
  // The common cases in the words they have on every system (the C
  // library's own are not the same here).
  if (error == EBUSY || error == EWOULDBLOCK) {
    f.kind = TOpenFailure::Kind::Busy;
    f.reason = "Device or resource busy";
  } else if (error == EACCES || error == EPERM) {
    f.kind = TOpenFailure::Kind::Denied;
    f.reason = "Permission denied";
  } else if (error == ENOENT || error == ENODEV || error == ENXIO) {
    f.kind = TOpenFailure::Kind::Missing;
    f.reason = "No such file or directory";
  }
  return f;
}

}  // namespace stb
