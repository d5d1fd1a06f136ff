// "info" and "unpack": read an image or a packed database file without a
// port or a window.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/commands.h"
#include "app/terminal_text.h"
#include "dbfile/packing.h"
#include "image/image_header.h"
#include "main/text_util.h"
#include "platform/errors.h"
#include "platform/file_stream.h"

namespace stb::app {

namespace {

// An image or packed file held open without sharing, with its header. Only
// the first 1024 bytes are read up front, so a file of any size is fine.
struct Opened {
  std::unique_ptr<TFileStream> stream;
  int64_t size = 0;
  TImageHeaderFields fields;
  std::string magic;
  int32_t start_block = 0;
  bool Packed() const { return fields.image_type == "ZDBASE"; }
};

// Opens the file and finds the header of an image ("ZELT" or "QZLQZLQZL1")
// or a packed file; false with a message.
bool OpenWithHeader(const std::string& name, Opened& o, std::string& error) {
  std::array<uint8_t, 1024> buffer{};
  try {
    o.stream = std::make_unique<TFileStream>(name, TFileStream::Mode::OpenRead);
    o.size = o.stream->Size();
    o.stream->Read(buffer.data(), static_cast<int32_t>(buffer.size()));
  } catch (const EStbError& e) {
    error = e.Cause().empty() ? e.what() : e.what() + (": " + e.Cause());
    return false;
  }
  for (const char* magic : {"ZELT", "QZLQZLQZL1"}) {
    TImageHeaderFields f = ParseImageHeader(buffer, o.size, magic);
    if (!f.magic_ok) continue;
    if (!f.complete) {
      error = name + ": the file is shorter than its own header";
      return false;
    }
    try {
      o.start_block = StrToInt(f.start_block_text);
    } catch (const EConvertError& e) {
      error = name + ": start block " + e.what();
      return false;
    }
    o.fields = f;
    o.magic = magic;
    return true;
  }
  error = name + ": not an image in the converted format nor a packed database file";
  return false;
}

// Decodes the records of a packed file from its first record on, handing
// each block to on_block; false with a message naming the damage.
bool DecodePacked(const std::string& name, Opened& o, const std::function<void(const uint8_t*)>& on_block,
                  std::string& error) {
  o.stream->Seek(o.fields.header_length, TFileStream::Origin::Begin);
  auto read = [&o](uint8_t* buffer, int32_t count) { return o.stream->Read(buffer, count); };
  std::vector<uint8_t> area(5 + kRecordDataLimit), block(1024);
  if (DecodeRecordStream(read, area.data(), block.data(), on_block, error)) return true;
  error = name + ": damaged packed file: " + error;
  return false;
}

// Writes the decoded blocks to out through a temporary file beside it, so
// that a write that fails (a full disk, the file-size limit) leaves no part
// of a file and an earlier out as it was. The input is never replaced.
bool WriteUnpacked(const std::string& name, Opened& o, const std::string& out, std::string& error) {
  std::error_code ec;
  if (std::filesystem::equivalent(name, out, ec)) {
    error = "Cannot create file " + out;
    return false;
  }
  const std::string part = out + ".part";
  bool made = false, done = false;
  try {
    {
      TFileStream stream(part, TFileStream::Mode::Create);
      made = true;
      done = DecodePacked(name, o, [&](const uint8_t* block) { stream.WriteBuffer(block, 1024, out); }, error);
    }
    if (done && !RenameFile(part, out)) {
      done = false;
      error = "Cannot create file " + out;
    }
  } catch (const EFCreateError& e) {
    error = "Cannot create file " + out + (e.Cause().empty() ? "" : ": " + e.Cause());
  } catch (const EStbError& e) {
    error = e.Cause().empty() ? e.what() : e.what() + (": " + e.Cause());
  }
  if (made && !done) DeleteFile(part);
  return done;
}

}  // namespace

int RunInfo(const Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: stbupgrade info FILE\n");
    return 2;
  }
  std::string error;
  Opened o;
  if (!OpenWithHeader(args[0], o, error)) {
    std::fprintf(stderr, "stbupgrade: %s\n", ForStderr(error).c_str());
    return 1;
  }
  const TImageHeaderFields& f = o.fields;
  // A packed file is decoded first, so that a damaged one gives its error
  // alone and no half report.
  int64_t records = 0;
  if (o.Packed() && !DecodePacked(args[0], o, [&](const uint8_t*) { ++records; }, error)) {
    std::fprintf(stderr, "stbupgrade: %s\n", ForStderr(error).c_str());
    return 1;
  }
  // The header's geometry: whole blocks, a multiple of four of them. The
  // file holds its whole header, so the payload is never negative.
  const int64_t payload = o.Packed() ? 192 : o.size - f.header_length;
  const int64_t blocks = ComputeBlockGeometry(payload).block_count;
  // The name and the header's texts come from outside: escaped on a terminal.
  std::printf("File Name  : %s\n", ForStdout(args[0]).c_str());
  std::printf("Magic      : %s\n", o.magic.c_str());
  std::printf("Model      : %s\n", ForStdout(f.model_name).c_str());
  std::printf("Image code : %s\n", FormatVersion(f.image_code[0], f.image_code[1], f.image_code[2]).c_str());
  std::printf("Hardware   : %s\n", FormatVersion(f.hw_version[0], f.hw_version[1], f.hw_version[2]).c_str());
  std::printf("Software   : %s\n", FormatVersion(f.sw_version[0], f.sw_version[1], f.sw_version[2]).c_str());
  std::printf("Type       : %s\n", ForStdout(f.image_type).c_str());
  std::printf("StartBlock : %d  (%lld Bytes)\n", o.start_block, static_cast<long long>(blocks * 1024));
  std::printf("Header     : %d bytes\n", f.header_length);
  if (o.Packed())
    std::printf("Records    : %lld (%lld bytes decoded)\n", static_cast<long long>(records),
                static_cast<long long>(records) * 1024);
  else
    std::printf("Payload    : %lld bytes, %lld blocks\n", static_cast<long long>(payload), static_cast<long long>(blocks));
  // The window refuses such a file, and says so in these words.
  if (!FitsBlockNumbers(o.start_block, blocks)) {
    std::fflush(stdout);
    std::fprintf(stderr, "stbupgrade: %s\n", ForStderr(BlockLimitLine(args[0], o.start_block, blocks)).c_str());
    return 1;
  }
  return 0;
}

int RunUnpack(const Args& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: stbupgrade unpack FILE.zdf OUT\n");
    return 2;
  }
  std::string error;
  Opened o;
  if (!OpenWithHeader(args[0], o, error)) {
    std::fprintf(stderr, "stbupgrade: %s\n", ForStderr(error).c_str());
    return 1;
  }
  if (!o.Packed()) {
    std::fprintf(stderr, "stbupgrade: %s: not a packed database file (type %s)\n", ForStderr(args[0]).c_str(),
                 ForStderr(o.fields.image_type).c_str());
    return 1;
  }
  // The whole file is checked before OUT is made, so a damaged file leaves
  // no half output behind. The input stays held meanwhile, so it cannot
  // change between the two passes, nor be named as OUT too.
  int64_t records = 0;
  if (!DecodePacked(args[0], o, [&](const uint8_t*) { ++records; }, error)) {
    std::fprintf(stderr, "stbupgrade: %s\n", ForStderr(error).c_str());
    return 1;
  }
  if (!WriteUnpacked(args[0], o, args[1], error)) {
    std::fprintf(stderr, "stbupgrade: %s\n", ForStderr(error).c_str());
    return 1;
  }
  std::printf("%lld blocks (%lld bytes) written to %s\n", static_cast<long long>(records),
              static_cast<long long>(records) * 1024, ForStdout(args[1]).c_str());
  return 0;
}

}  // namespace stb::app
