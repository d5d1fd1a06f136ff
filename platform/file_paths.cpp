// File-system helpers that the standard library covers on every system, and
// the checked write of a file stream.
#include <filesystem>

#include "platform/errors.h"
#include "platform/file_stream.h"

namespace stb {

void TFileStream::WriteBuffer(const void* buffer, int32_t count, const std::string& shown_name) {
  if (count <= 0) return;
  last_error_.clear();
  if (Write(buffer, count) == count) return;
  const std::string why = last_error_.empty() ? "the write fell short" : last_error_;
  throw EWriteError("Cannot write file " + (shown_name.empty() ? name_ : shown_name) + ": " + why);
}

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
