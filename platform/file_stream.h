// Files opened without sharing: while one stream holds a file, every other
// open of it fails, also within the same process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace stb {

class TFileStream {
 public:
  enum class Mode { OpenRead, Create };
  enum class Origin { Begin, Current, End };

  // Raises EFOpenError "Cannot open file %s" or EFCreateError
  // "Cannot create file %s".
  TFileStream(const std::string& name, Mode mode);
  virtual ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Returns the number of bytes read or written (0 on failure or at the end).
  int32_t Read(void* buffer, int32_t count);
  // A write that falls short leaves the system's reason in LastError().
  // Virtual so that tests can give streams whose writes fail.
  virtual int32_t Write(const void* buffer, int32_t count);
  // Writes all count bytes, or raises EWriteError "Cannot write file %s:
  // reason", naming shown_name (the stream's own name when empty).
  void WriteBuffer(const void* buffer, int32_t count, const std::string& shown_name = {});
  int64_t Seek(int64_t offset, Origin origin);
  int64_t Size();
  const std::string& FileName() const { return name_; }
  const std::string& LastError() const { return last_error_; }

 protected:
  std::string last_error_;

 private:
  struct Impl;
  std::string name_;
  std::unique_ptr<Impl> impl_;
};

// Small file-system helpers used by the engine. The engine never changes the
// process's current directory: each window keeps its own.
std::string GetCurrentDir();
bool DirectoryExists(const std::string& name);
bool RenameFile(const std::string& from, const std::string& to);
bool DeleteFile(const std::string& name);
bool FileExists(const std::string& name);
// The name as a full path from the current directory (unchanged if it fails).
std::string AbsolutePath(const std::string& name);
// The folder delimiters of this system: "/" here, "\", "/" and ":" on Windows.
bool IsPathDelimiter(char c);
// The folder of a path: everything up to and including its last folder
// delimiter, or "" when it has none.
std::string FolderOf(const std::string& path);
// name as seen from folder: a full name (or "") as it is, a relative one
// joined to the folder.
std::string ResolvePath(const std::string& folder, const std::string& name);

}  // namespace stb
