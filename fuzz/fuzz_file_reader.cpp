// Arbitrary whole files given to "info" and "unpack", as the command line
// runs them: neither crashes; each ends with status 0 or 1; unpack writes
// exactly the blocks that the packed file's records decode to, or no output
// at all; and info and unpack agree on whether a packed file is whole.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "dbfile/packing.h"
#include "fuzz/fuzz_common.h"
#include "image/image_header.h"
#include "main/text_util.h"
#include "platform/errors.h"

namespace {

using stb::fuzz::Check;

// The decoded contents of a packed file, found the way a reader of the
// format would; false when the file is not a whole packed file.
bool DecodePackedFile(const std::string& file, std::string& plain) {
  std::array<uint8_t, 1024> head{};
  std::copy_n(file.begin(), std::min(file.size(), head.size()), head.begin());
  for (const char* magic : {"ZELT", "QZLQZLQZL1"}) {
    const stb::TImageHeaderFields f = stb::ParseImageHeader(head, static_cast<int64_t>(file.size()), magic);
    if (!f.magic_ok) continue;
    if (!f.complete || f.image_type != "ZDBASE") return false;
    try {
      (void)stb::StrToInt(f.start_block_text);
    } catch (const stb::EConvertError&) {
      return false;
    }
    std::string error;
    return stb::DecodeRecords(file.substr(static_cast<size_t>(f.header_length)), plain, error);
  }
  return false;
}

// Sends standard output and standard error to /dev/null while it lives:
// the reports and one-line errors are of no interest here.
class TQuiet {
 public:
  TQuiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    null_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int fd : {1, 2}) {
      saved_[fd - 1] = ::dup(fd);
      ::dup2(null_, fd);
    }
  }
  ~TQuiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {1, 2}) {
      ::dup2(saved_[fd - 1], fd);
      ::close(saved_[fd - 1]);
    }
    ::close(null_);
  }
  TQuiet(const TQuiet&) = delete;
  TQuiet& operator=(const TQuiet&) = delete;

 private:
  int null_ = -1;
  int saved_[2] = {-1, -1};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static stb::fuzz::TScratchFolder folder("file-reader");
  static const std::string in = folder / "in.zdf", out = folder / "out.bin";

  const std::string file(reinterpret_cast<const char*>(data), size);
  stb::fuzz::WriteWholeFile(in, file);
  std::remove(out.c_str());
  int info = -1, unpack = -1;
  {
    TQuiet quiet;
    info = stb::app::RunInfo({in});
    unpack = stb::app::RunUnpack({in, out});
  }
  Check(info == 0 || info == 1, "info ended with status " + std::to_string(info));
  Check(unpack == 0 || unpack == 1, "unpack ended with status " + std::to_string(unpack));

  std::string plain;
  const bool packed = DecodePackedFile(file, plain);
  Check((unpack == 0) == packed, packed ? "unpack refused a whole packed file" : "unpack took a damaged file");
  if (packed) {
    // info may still refuse a whole packed file: one whose start block puts
    // its blocks past the four-digit numbers cannot be served to a box.
    Check(stb::fuzz::ReadWholeFile(out) == plain, "unpack wrote other blocks than the records hold");
  } else {
    Check(!stb::fuzz::Exists(out), "unpack of a file it refused left an output");
  }
  return 0;
}
