// Loading the header of the selected image and working out its blocks.
#include "image/image_header.h"

#include <tuple>

#include "main/main_window.h"
#include "main/text_util.h"
#include "platform/errors.h"

namespace stb {

namespace {

// A field of the header text; cut short at its end, empty past it.
std::string Field(const std::string& text, size_t offset, size_t length) {
  if (offset >= text.size()) return {};
  return text.substr(offset, length);
}

// Two characters read as a hexadecimal number; 0 when invalid or empty.
int32_t HexPair(const std::string& pair) {
  if (pair.empty()) return 0;
  int32_t v = 0;
  for (char c : pair) {
    if (!IsHexDigit(c)) return 0;
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

}  // namespace

std::string ImageTypeForLetter(const std::string& letter) {
  if (letter == "C") return "CODE";
  if (letter == "D") return "DATABASE";
  if (letter == "S") return "ZDBASE";
  if (letter == "L") return "LOADER";
  if (letter == "A") return "ORBEX";
  return "NONE";
}

TImageHeaderFields ParseImageHeader(const std::array<uint8_t, 1024>& buffer, int64_t file_length,
                                    const std::string& magic) {
  TImageHeaderFields f;
  const size_t m = magic.size();
  size_t text_len = 0;
  while (text_len < buffer.size() && buffer[text_len] != 0) ++text_len;
  const std::string text(reinterpret_cast<const char*>(buffer.data()), text_len);

  f.magic_ok = text.size() >= m && text.compare(0, m, magic) == 0;
  for (size_t i = 0; i < 3; ++i) {
    f.image_code[i] = HexPair(Field(text, m + kImageCodeOffset + 2 * i, 2));
    f.hw_version[i] = HexPair(Field(text, m + kHwVersionOffset + 2 * i, 2));
    f.sw_version[i] = HexPair(Field(text, m + kSwVersionOffset + 2 * i, 2));
  }
  f.start_block_text = Field(text, m + kStartBlockOffset, kStartBlockDigits);
  f.image_type = ImageTypeForLetter(Field(text, m + kTypeLetterOffset, 1));

  // The terminator is searched in the raw bytes from the name's second
  // character on; the name itself is cut from the header text.
  const size_t name = m + kModelNameOffset;
  size_t n = kModelNameLimit + 1;
  for (size_t off = name + 1; off <= name + kModelNameLimit && off < buffer.size(); ++off) {
    if (buffer[off] == 'x') {
      n = off - name;
      break;
    }
  }
  f.model_name = Field(text, name, n);
  f.header_length = static_cast<int32_t>(name + n + 1);
  f.complete = file_length >= f.header_length;
  return f;
}

TBlockGeometry ComputeBlockGeometry(int64_t payload_size) {
  constexpr int64_t kBlock = 1024;
  TBlockGeometry g;
  const int64_t r = payload_size % kBlock;
  g.rounded_payload = r != 0 ? payload_size + kBlock - r : payload_size;
  g.block_count = g.rounded_payload / kBlock;
  const int64_t r4 = g.block_count % 4;
  if (r4 != 0) g.block_count += 4 - r4;
  return g;
}

bool FitsBlockNumbers(int64_t start_block, int64_t block_count) {
  return block_count <= kLastAddressableBlock && start_block + block_count <= kLastAddressableBlock;
}

std::string BlockLimitLine(const std::string& file, int64_t start_block, int64_t block_count) {
  return "\"" + file + "\" needs " + std::to_string(block_count) + " blocks from block " +
         std::to_string(start_block) + "; the box can address blocks up to " +
         std::to_string(kLastAddressableBlock) + kNothingToDownload;
}

void TMainFrm::TakeConvertedHeader(const TImageHeaderFields& f, int32_t start_block) {
  // 9 - 11.
  FStartBlock = start_block;
  FImageType = f.image_type;
  FModelName = f.model_name;
  FHeaderLength = f.header_length;
  edModelName.SetText(FModelName);
  edHV.SetText(FormatVersion(FHwVersion[0], FHwVersion[1], FHwVersion[2]));
  edSV.SetText(FormatVersion(FSwVersion[0], FSwVersion[1], FSwVersion[2]));
  edType.SetText(FImageType);
  edStartBlock.SetText(std::to_string(FStartBlock));
}

void TMainFrm::TakeRawImage() {
  // 12. Engineer Mode takes the whole file as a code image.
  Log("This binary file is not converted format.!!");
  Log("=============================");
  Log("");
  FHasHeader = false;
  FImageType = "CODE";
  FModelName = "?";
  FImageCode = {0, 0, 0};
  FHwVersion = {0, 0, 0};
  FSwVersion = {0, 0, 0};
  FStartBlock = 0;
  edModelName.SetText("?");
  edHV.SetText("?");
  edSV.SetText("?");
  edStartBlock.SetText("0");
  edType.SetText("CODE");
}

void TMainFrm::RefuseImage() {
  Memo2.Clear();
  Log("This File is not appropriate Image!");
  FImageType = "NONE";
  FModelName = " ";
  FImageCode = {0, 0, 0};
  FHwVersion = {0, 0, 0};
  FSwVersion = {0, 0, 0};
  edModelName.SetText("");
  edHV.SetText("");
  edSV.SetText("");
  edStartBlock.SetText("");
  edType.SetText("NONE");
  edFileName.SetText("");
  FFileName = edFileName.Text();
}

bool TMainFrm::LoadImageHeader() {
  // 1. The file must open (one retry).
  bool can_open = false;
  std::string cause;
  for (int attempt = 0; attempt < 2 && !can_open; ++attempt) {
    try {
      TFileStream probe(InCurrentDir(FFileName), TFileStream::Mode::OpenRead);
      can_open = true;
    } catch (const EFOpenError& e) {
      cause = e.Cause();
    }
  }
  if (!can_open) {
    // The log keeps its own lines; the status bar says why.
    if (!FFileName.empty()) ShowStatus("Cannot open file " + FFileName + (cause.empty() ? "" : ": " + cause));
    Memo2.Clear();
    Memo2.SetFontColor(clRed);
    Log("\"" + FFileName + "\"");
    Log(" File open error, please open file first!");
    edFileName.SetText("");
    FFileName = edFileName.Text();
    return false;
  }

  // 2. The first 1024 bytes, zero beyond the end of a shorter file.
  std::array<uint8_t, 1024> buffer{};
  int64_t file_length = 0;
  {
    TFileStream stream(InCurrentDir(FFileName), TFileStream::Mode::OpenRead);
    stream.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    file_length = stream.Size();
  }
  // 3.
  std::copy_n(buffer.begin(), FHeaderCopy.size(), FHeaderCopy.begin());
  // 4, 5. A file shorter than its own header is not in the converted format
  // either: its payload would be negative.
  const TImageHeaderFields f = ParseImageHeader(buffer, file_length, FImageMagic);
  const bool converted = f.magic_ok && f.complete;
  // What a refused file must leave as it was.
  const auto earlier = std::tuple(FHasHeader, FImageCode, FHwVersion, FSwVersion);
  int32_t start_block = 0;
  int64_t payload = file_length;
  if (converted) {
    // 6 - 8. Up to the start block, which may stop the load.
    FHasHeader = true;
    Memo2.Clear();
    Log("File open O.K.!");
    FImageCode = f.image_code;
    FHwVersion = f.hw_version;
    FSwVersion = f.sw_version;
    start_block = StrToInt(f.start_block_text);
    payload = f.image_type == "ZDBASE" ? 192 : file_length - f.header_length;
  } else if (!FEngineerMode) {
    RefuseImage();
    return false;
  }
  // A file whose blocks the box cannot be told is refused like one that
  // cannot be used.
  const TBlockGeometry g = ComputeBlockGeometry(payload);
  if (!FitsBlockNumbers(start_block, g.block_count)) {
    std::tie(FHasHeader, FImageCode, FHwVersion, FSwVersion) = earlier;
    Memo2.Clear();
    Log(BlockLimitLine(FFileName, start_block, g.block_count));
    edFileName.SetText("");
    FFileName = edFileName.Text();
    return false;
  }
  if (converted)
    TakeConvertedHeader(f, start_block);
  else
    TakeRawImage();

  // 13, 14. Within the block numbers' limit the sizes fit their 32 bits.
  FPayloadSize = static_cast<int32_t>(g.rounded_payload);
  FBlockCount = static_cast<int32_t>(g.block_count);
  edStartBlock.SetText(edStartBlock.Text() + "  (" + std::to_string(int64_t{FBlockCount} * 1024) + " Bytes)");
  return true;
}

}  // namespace stb
