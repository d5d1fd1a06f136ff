// Exclusive file streams on Windows: files are opened with no sharing, so a
// second open of a held file fails.
#include <windows.h>
#undef DeleteFile

#include <cerrno>

#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/open_failure.h"

namespace stb {

// Impl holds the stream's one Windows handle; INVALID_HANDLE_VALUE means nothing is open, and the
// destructor closes the handle only when it differs from that value.
struct TFileStream::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

namespace {
// The system's text for an error code, without its line end.
std::string SystemMessage(DWORD code) {
  char buf[256] = {};
  // n is the count of characters FormatMessageA wrote into buf, zero when it has no text, so the
  // fallback becomes "error N"; trailing line breaks, spaces and full stops are trimmed, so
  // "Access is denied.\r\n" becomes "Access is denied".
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                   sizeof buf, nullptr);
  std::string text(buf, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}
// Why the file did not open, for the error's detail: the common cases in
// the words they have everywhere, the others in the system's.
std::string OpenCause(const std::string& name, DWORD code) {
  // Sharing and lock violations map to EBUSY, so a file held by another exclusive open is reported
  // as busy.
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return DescribeFileOpenFailure(name, EBUSY);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return DescribeFileOpenFailure(name, ENOENT);
    case ERROR_ACCESS_DENIED:
      return DescribeFileOpenFailure(name, EACCES);
    default:
      return SystemMessage(code);
  }
}
}  // namespace

TFileStream::TFileStream(const std::string& name, Mode mode) : name_(name), impl_(std::make_unique<Impl>()) {
  if (mode == Mode::OpenRead) {
    // Share mode 0 makes the open exclusive: while this handle lives, every other open of the file
    // fails.
    impl_->handle = ::CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (impl_->handle == INVALID_HANDLE_VALUE)
      throw EFOpenError("Cannot open file " + name, OpenCause(name, ::GetLastError()));
  } else {
    // CREATE_ALWAYS truncates an existing file to zero length or makes a new one, also with no
    // sharing.
    impl_->handle = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (impl_->handle == INVALID_HANDLE_VALUE)
      throw EFCreateError("Cannot create file " + name, OpenCause(name, ::GetLastError()));
  }
  // CreateFileA can also open pipes, consoles and devices, and only disk files are kept; the
  // handle is closed here because a throwing constructor never reaches the destructor.
  if (::GetFileType(impl_->handle) != FILE_TYPE_DISK) {
    ::CloseHandle(impl_->handle);
    impl_->handle = INVALID_HANDLE_VALUE;
    if (mode == Mode::OpenRead) throw EFOpenError("Cannot open file " + name, "not a file on a disk");
    throw EFCreateError("Cannot create file " + name, "not a file on a disk");
  }
}

TFileStream::~TFileStream() {
  if (impl_ && impl_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->handle);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  // A count of zero or less reads nothing, and a failed ReadFile also returns 0, so the result
  // cannot tell a failure from the end of the file.
  if (count <= 0) return 0;
  DWORD got = 0;
  if (!::ReadFile(impl_->handle, buffer, static_cast<DWORD>(count), &got, nullptr)) return 0;
  return static_cast<int32_t>(got);
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  DWORD put = 0;
  // On failure the system's text is kept in last_error_ and 0 is returned; otherwise the bytes
  // actually written are returned.
  if (!::WriteFile(impl_->handle, buffer, static_cast<DWORD>(count), &put, nullptr)) {
    last_error_ = SystemMessage(::GetLastError());
    return 0;
  }
  return static_cast<int32_t>(put);
}

int64_t TFileStream::Seek(int64_t offset, Origin origin) {
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  // Seek(0, Origin::End) moves to the end and returns the file size; any failed move returns -1.
  const DWORD method = origin == Origin::Begin ? FILE_BEGIN : origin == Origin::Current ? FILE_CURRENT : FILE_END;
  if (!::SetFilePointerEx(impl_->handle, distance, &result, method)) return -1;
  return result.QuadPart;
}

int64_t TFileStream::Size() {
  LARGE_INTEGER size;
  // A failure returns 0, the same as an empty file.
  if (!::GetFileSizeEx(impl_->handle, &size)) return 0;
  return size.QuadPart;
}

std::string GetCurrentDir() {
  char buf[MAX_PATH + 1];
  const DWORD n = ::GetCurrentDirectoryA(sizeof buf, buf);
  // When buf is too small, GetCurrentDirectoryA returns the size it needs, so n >= sizeof buf
  // gives an empty string, as a failure (n == 0) does.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

bool RenameFile(const std::string& from, const std::string& to) {
  // MOVEFILE_REPLACE_EXISTING lets the rename overwrite an existing target.
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool DeleteFile(const std::string& name) { return ::DeleteFileA(name.c_str()) != 0; }

// Any attributes count, so a directory also counts as existing.
bool FileExists(const std::string& name) { return ::GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// ':' counts as a delimiter, so a drive prefix such as "C:" ends a path part.
bool IsPathDelimiter(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace stb
