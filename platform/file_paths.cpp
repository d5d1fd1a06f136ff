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

bool DirectoryExists(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::is_directory(name, ec);
}

std::string FolderOf(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1])) return path.substr(0, i);
  return {};
}

std::string ResolvePath(const std::string& folder, const std::string& name) {
  if (name.empty() || folder.empty()) return name;
  // A full name replaces the folder; on Windows a name with only a drive or
  // only a root takes what it lacks from the folder.
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace stb
