// What the fuzz targets share: the protocol's keywords, a reader that turns
// an input into a sequence of choices, a scratch folder and the way a target
// reports a broken rule.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace stb::fuzz {

// Keywords the target sends; a fuzz byte picks one now and then so that the
// fuzzer reaches the handlers and not only the framing.
inline const char* const kKeywords[] = {
    "FLASH_WRITE_ERROR:x", "REQUEST_MODE", "REQUEST_V107", "BL_FLASH_INFO", "FLASH_INFO", "BL_FLASH_END", "ACK",
    "REQUEST_VERSION:0A,0B,0C,STB100,01,00,04,0A,0B,0C", "REQUEST_BLOCK", "REQUEST_START_BLOCK",
    "REQDATA_START_BLOCK", "REQDATA_BLOCK", "ack", "REQUEST_DOWNLOAD", "REQUEST_1024DOWN", "1024DOWN_ERR:0001",
    "1024DOWN_SUCCESS", "REQUEST_TOTALCRC", "DOWN_SUCCESS", "RAMCRC_SUCCESS", "FLASHCRC_SUCCESS",
    "BAD CRC : Flash image !!", "FLASH_WRITE", "4096FLASH_WRITE", "UPGRADE_SUCCESS", "RESPONSE_DOWNLOAD_FAIL",
    "NO_ACKNOWLEDGE with PC."};

// A broken rule: says which and aborts, which both libFuzzer and the seeded
// driver report as a failure of the input.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// The input read front to back as choices. Past its end every read gives
// zeros, so any input, even an empty one, is a complete run.
class TInputReader {
 public:
  TInputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Left() const { return size_ - pos_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // A value below limit (at least 1), from as many bytes as it needs.
  uint64_t Below(uint64_t limit) {
    uint64_t v = 0;
    for (uint64_t span = 1; span < limit; span <<= 8) v = v << 8 | Byte();
    return v % limit;
  }
  // Up to n bytes of the input as they stand (fewer at its end).
  std::string Bytes(size_t n) {
    n = std::min(n, Left());
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A folder of the process's own for the files a target makes, removed at
// exit. It is in memory where the system offers that (/dev/shm): a target
// makes and replaces files at every input, and on a disk the replacing can
// cost a hundred times more.
class TScratchFolder {
 public:
  explicit TScratchFolder(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory(shm, ec) && ::access("/dev/shm", W_OK) == 0
            ? shm
            : std::filesystem::temp_directory_path();
    dir_ = base / ("stbupgrade-fuzz-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  ~TScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  std::string operator/(const std::string& name) const { return (dir_ / name).string(); }
  const std::filesystem::path& Path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Checks at the end of an input that the process's current directory is
// where it was: a window keeps its folder as its own field and never moves
// the process, whose other windows (and the fuzzer reading its corpus by
// relative names) rely on it.
class TKeepCurrentDir {
 public:
  TKeepCurrentDir() : dir_(std::filesystem::current_path()) {}
  ~TKeepCurrentDir() {
    std::error_code ec;
    const bool same = std::filesystem::current_path(ec) == dir_;
    std::filesystem::current_path(dir_, ec);
    Check(same, "the process's current directory was changed");
  }
  TKeepCurrentDir(const TKeepCurrentDir&) = delete;
  TKeepCurrentDir& operator=(const TKeepCurrentDir&) = delete;

 private:
  std::filesystem::path dir_;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(static_cast<bool>(out), "cannot write the scratch file " + path);
}

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace stb::fuzz
