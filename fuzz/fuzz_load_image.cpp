// The window loading generated image files: the input chooses the edition,
// Engineer Mode, each header field (well formed or raw bytes) and the file's
// size, up to files of several gigabytes (sparse, so they cost nothing).
// Loading never crashes, and what it accepts has a sound geometry.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fuzz/fuzz_common.h"
#include "image/image_header.h"
#include "main/main_window.h"
#include "main/text_util.h"
#include "platform/testing/fakes.h"
#include "serial/testing/fake_serial_port.h"

namespace {

using stb::fuzz::Check;

const char* const kEditions[] = {"ZELT", "FACTORY", "QUARTZLINE", "VALOTRON"};
const char kTypeLetters[] = {'C', 'D', 'S', 'L', 'A'};

std::string Hex2(uint8_t v) { return stb::FormatInt("%2.2llX", v); }

// A field: well formed most of the time, else raw bytes of the input.
std::string Field(stb::fuzz::TInputReader& in, size_t raw_length, const std::string& formed) {
  return in.Byte() % 8 == 0 ? in.Bytes(raw_length) : formed;
}

std::string Header(stb::fuzz::TInputReader& in, const std::string& magic) {
  std::string h = Field(in, magic.size(), magic);
  std::string versions;
  for (int i = 0; i < 9; ++i) versions += Hex2(in.Byte());
  h += Field(in, 18, versions);
  h += Field(in, 10, stb::FormatInt("%10.10lld", static_cast<long long>(in.Below(10000))));
  h += Field(in, 1, std::string(1, kTypeLetters[in.Byte() % sizeof kTypeLetters]));
  const size_t name_length = in.Byte() % 112;
  std::string name = in.Bytes(name_length);
  for (char& c : name)
    if (c == 'x' || c == '\0') c = 'M';
  h += Field(in, name_length, name);
  if (in.Byte() % 8 != 0) h += 'x';
  return h;
}

// The whole size of the file: small files most of the time, sometimes one
// near or past the 2 GB and 4 GB marks.
int64_t FileSize(stb::fuzz::TInputReader& in, size_t header) {
  const int64_t small = static_cast<int64_t>(header) + static_cast<int64_t>(in.Below(6000)) - 64;
  const int64_t marks[] = {int64_t{1} << 31, int64_t{1} << 32, int64_t{1} << 33};
  const uint8_t kind = in.Byte();
  if (kind % 4 != 0) return std::max<int64_t>(0, small);
  return marks[kind / 4 % 3] + static_cast<int64_t>(in.Below(8192)) - 4096;
}

// Blocks for a payload: whole blocks of 1024 bytes, a multiple of four of them.
int64_t BlocksFor(int64_t payload) { return ((payload + 1023) / 1024 + 3) / 4 * 4; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static stb::fuzz::TScratchFolder folder("load-image");
  static const std::string path = folder / "image.bin";
  stb::fuzz::TKeepCurrentDir keep_dir;
  stb::fuzz::TInputReader in(data, size);
  const std::string edition = kEditions[in.Byte() % 4];
  const bool engineer = in.Byte() % 4 == 0;

  stb::testing::FakeSerialPort port;
  stb::testing::FakeUi ui;
  stb::testing::MemorySettingsStore store;
  stb::TMainFrm frm(port, ui, store, edition);
  frm.Create();
  frm.FEngineerMode = engineer;

  const std::string header = Header(in, frm.FImageMagic);
  const int64_t file_size = FileSize(in, header.size());
  std::string head = header + in.Bytes(4096);
  head.resize(static_cast<size_t>(std::min<int64_t>(file_size, static_cast<int64_t>(head.size()))));
  stb::fuzz::WriteWholeFile(path, head);
  if (file_size > static_cast<int64_t>(head.size())) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    Check(fd >= 0 && ::ftruncate(fd, file_size) == 0, "cannot size the scratch file");
    ::close(fd);
  }

  ui.exceptions.clear();
  frm.FFileName = path;
  bool loaded = false;
  frm.Guard([&] { loaded = frm.LoadImageHeader(); });
  for (const auto& e : ui.exceptions)
    Check(e.find("is not a valid integer value") != std::string::npos, "unexpected error: " + e);
  if (!loaded) return 0;

  Check(frm.FHasHeader || engineer, "a file without the header was accepted outside Engineer Mode");
  Check(frm.FBlockCount % 4 == 0, "block count " + std::to_string(frm.FBlockCount) + " is not a multiple of four");
  Check(frm.edType.Text() == frm.FImageType, "the type shown differs from the type loaded");
  const int64_t payload = !frm.FHasHeader                ? file_size
                          : frm.FImageType == "ZDBASE" ? 192
                                                       : file_size - frm.FHeaderLength;
  Check(payload >= 0, "an image shorter than its header was accepted");
  // An image that loads can be served: its blocks are numbered in four
  // digits, and its geometry is exact whatever the file's size.
  Check(stb::FitsBlockNumbers(frm.FStartBlock, frm.FBlockCount),
        std::to_string(frm.FBlockCount) + " blocks from block " + std::to_string(frm.FStartBlock) + " were accepted");
  Check(frm.FBlockCount == BlocksFor(payload),
        "payload " + std::to_string(payload) + " gives " + std::to_string(frm.FBlockCount) + " blocks");
  return 0;
}
