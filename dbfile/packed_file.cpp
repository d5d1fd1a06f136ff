// Writing the header and records of a packed database file, and decoding such
// a file into the temporary plain file that the database download serves.
#include "dbfile/packing.h"
#include "main/main_window.h"
#include "main/text_util.h"
#include "platform/errors.h"

namespace stb {

void TMainFrm::WriteDbFileHeader() {
  // The header reader ends the model name at the first "x" after its first
  // character and takes 1 to 100 characters, so the name is written as it
  // will be read back: "?" when empty, cut before such an "x", at most 100.
  std::string name = edModelName.Text();
  if (name.empty()) name = "?";
  const size_t x = name.find('x', 1);
  if (x != std::string::npos) name.resize(x);
  if (name.size() > 100) name.resize(100);

  std::string versions;
  for (const auto* values : {&FImageCode, &FHwVersion, &FSwVersion})
    for (int32_t v : *values) versions += FormatInt("%2.2llX", v);
  std::string header = "ZELT";
  header += versions.substr(0, 18);
  header += FormatInt("%10.10lld", FStartBlock).substr(0, 10);
  header += "S";
  header += name;
  header += "x";
  FImageType = "ZDBASE";
  WriteDbFile(header.data(), static_cast<int32_t>(header.size()));
}

void TMainFrm::PackBlock() {
  std::copy(kPackKeyBytes.begin(), kPackKeyBytes.end(), FPackKey.begin());
  FPackedLength = PackRecord(FBlock.data(), FPacked.data());
}

bool TMainFrm::DecodeDbFile() {
  std::copy(kPackKeyBytes.begin(), kPackKeyBytes.end(), FPackKey.begin());
  FImageStream = std::make_unique<TFileStream>(InCurrentDir(FFileName), TFileStream::Mode::OpenRead);
  struct Closer {
    TMainFrm& f;
    ~Closer() {
      f.FUnpackStream.reset();
      f.FImageStream.reset();
    }
  } closer{*this};
  const std::string decoded = InCurrentDir(kTempDecodedName);
  FUnpackStream = CreateWriteStream(decoded);
  // Serving what decoded so far, or nothing at all, would let the target
  // flash a short, shifted or empty database padded with zeros as a success.
  auto damaged = [this](const std::string& why) {
    Log("\"" + FFileName + "\" is damaged (" + why + ")" + kNothingToDownload);
    EndTransfer(TEndReason::FileDamaged, why);
    return false;
  };
  if (FHeaderLength <= 0 || FImageStream->Read(FPacked.data(), FHeaderLength) < FHeaderLength)
    return damaged("header cut short");
  auto read = [this](uint8_t* buffer, int32_t count) { return FImageStream->Read(buffer, count); };
  std::string error;
  bool decoded_all = false;
  try {
    decoded_all = DecodeRecordStream(
        read, FPacked.data(), FBlock.data(),
        [this](const uint8_t* block) { FUnpackStream->WriteBuffer(block, kBlockSize); }, error);
  } catch (const EWriteError&) {
    // Nothing is served from a decoded file cut short, and it is not left.
    FUnpackStream.reset();
    DeleteFile(decoded);
    throw;
  }
  if (!decoded_all) return damaged(error);
  return true;
}

}  // namespace stb
