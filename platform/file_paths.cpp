// File-system helpers that the standard library covers on every system.
#include <filesystem>

#include "platform/file_stream.h"

namespace stb {

std::string AbsolutePath(const std::string& name) {
  if (name.empty()) return name;
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(name, ec);
  return ec ? name : p.string();
}

}  // namespace stb
