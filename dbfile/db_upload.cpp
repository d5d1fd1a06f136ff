// The database upload: the PC asks for each block of the target's database
// area and its EEPROM frame and stores them in a packed database file.
#include <numeric>

#include "main/main_window.h"
#include "main/text_util.h"
#include "platform/errors.h"

namespace stb {

namespace {
// Each request of the upload ends with a line feed.
constexpr uint8_t kLineFeed = 10;

std::string BlockNumber(int32_t block) { return FormatInt("%4.4lld", block); }
}  // namespace

void TMainFrm::SendLine(const std::string& line) {
  VaComm1.SendString(line);
  VaComm1.SendByte(kLineFeed);
}

void TMainFrm::WriteDbFile(const void* data, int32_t count) {
  try {
    FDbStream->WriteBuffer(data, count, FDbFileName);
  } catch (const EWriteError&) {
    // A packed file that cannot be written whole is dropped with its
    // temporary file; the earlier packed file stays as it was, and what the
    // target sends next is read as lines again.
    AbandonDbUpload();
    FRawDbMode = false;
    throw;
  }
}

void TMainFrm::AbandonDbUpload() {
  if (!FDbStream) return;
  FDbStream.reset();
  if (!FDbTempName.empty()) DeleteFile(FDbTempName);
  FDbTempName.clear();
}

std::string TMainFrm::DbFileNameFor(const std::string& selected) const {
  if (selected.empty()) return kTempDbName;
  const std::string folder = FolderOf(selected);
  std::string base = selected;
  if (!folder.empty()) base = Trim(selected.substr(folder.size()));
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base = Trim(base.substr(0, dot));
  return folder + base + ".zdf";
}

void TMainFrm::EnterDbReceive() {
  FRawDbMode = true;
  FEepromPhase = false;
  FDbFinished = false;
  FRxCount = 0;
  FRxSum = 0;
  SelectDbArea();
  FDbAreaStart = FStartBlock;
  FDbAreaBlocks = FBlockCount;
}

void TMainFrm::StartDbUpload() {
  // A new upload drops one that was abandoned.
  AbandonDbUpload();
  SendLine("REQUEST_DOWNLOAD");
  EnterDbReceive();
  FDbFileName = DbUploadName ? DbUploadName(FFileName) : DbFileNameFor(FFileName);
  // The upload goes to a temporary file in the same folder and replaces the
  // packed file only once complete, so a failed upload destroys nothing.
  // Both are fixed as full paths now: choosing a file meanwhile changes the
  // window's current directory.
  FDbFinalPath = InCurrentDir(FDbFileName);
  FDbTempName = FDbFinalPath + ".part";
  try {
    FDbStream = CreateWriteStream(FDbTempName);
  } catch (const EFCreateError& e) {
    FRawDbMode = false;
    FDbTempName.clear();
    throw EFCreateError("Cannot create file " + FDbFileName, e.Cause());
  }
  WriteDbFileHeader();
  VaComm1.SendString("REQUEST_1024DOWN:");
  VaComm1.SendString(BlockNumber(FCurrentBlock));
  VaComm1.SendByte(kLineFeed);
}

TMainFrm::TFrame TMainFrm::ReceiveFrame() {
  // Each frame is the next 1024 data bytes and then the checksum, however
  // the driver splits the reads. What follows the checksum in the same read
  // is dropped: the target sends one frame per request.
  uint8_t area[1025];
  TFrame result = TFrame::Incomplete;
  uint8_t checksum = 0;
  for (;;) {
    const int32_t n = VaComm1.ReceiveBytes(area, static_cast<int32_t>(sizeof area));
    if (n <= 0) break;
    for (int32_t i = 0; i < n && result == TFrame::Incomplete; ++i) {
      if (FRxCount < kBlockSize) {
        FBlock[static_cast<size_t>(FRxCount++)] = area[i];
        FRxSum = static_cast<uint8_t>(FRxSum + area[i]);
      } else {
        checksum = area[i];
        result = FRxSum == checksum ? TFrame::Good : TFrame::Bad;
      }
    }
  }
  if (result != TFrame::Incomplete) {
    FRxCount = 0;
    FRxSum = 0;
  }
  return result;
}

void TMainFrm::ReceiveDbBlock() {
  const TFrame frame = ReceiveFrame();
  if (frame == TFrame::Incomplete || !FDbStream) return;
  bool last = false;
  if (frame == TFrame::Good) {
    FTotalSum = static_cast<uint8_t>(std::accumulate(FBlock.begin(), FBlock.end(), unsigned{FTotalSum}));
    PackBlock();
    WriteDbFile(FPacked.data(), FPackedLength);
    SendLine("1024DOWN_SUCCESS:" + BlockNumber(FCurrentBlock));
    ++FCurrentBlock;
    const long double fraction =
        static_cast<long double>(FCurrentBlock - FDbAreaStart + 1) / (static_cast<long double>(FDbAreaBlocks) + 1);
    pb1.SetPosition(RoundHalfEven(fraction * 100.0L));
    last = FCurrentBlock >= FDbAreaStart + FDbAreaBlocks;
  } else {
    SendLine("1024DOWN_ERR:" + BlockNumber(FCurrentBlock));
  }
  if (last) {
    FEepromPhase = true;
    SendLine("REQUEST_TOTALCRC");
    SendLine("DOWN_SUCCESS");
    SendLine("REQUEST_E2PROM");
  } else {
    SendLine("REQUEST_1024DOWN:" + BlockNumber(FCurrentBlock));
  }
}

void TMainFrm::ReceiveEepromFrame() {
  if (FDbFinished || !FDbStream) {
    // Finished: whatever the target sends now is taken and dropped.
    uint8_t area[1025];
    while (VaComm1.ReceiveBytes(area, static_cast<int32_t>(sizeof area)) > 0) {
    }
    return;
  }
  const TFrame frame = ReceiveFrame();
  if (frame == TFrame::Incomplete) return;
  if (frame == TFrame::Bad) {
    SendLine("E2PROMDOWN_ERROR");
    return;
  }
  PackBlock();
  WriteDbFile(FPacked.data(), FPackedLength);
  FDbStream.reset();
  const std::string temp = FDbTempName;
  FDbTempName.clear();
  if (!RenameFile(temp, FDbFinalPath)) {
    DeleteFile(temp);
    FRawDbMode = false;
    throw EFCreateError("Cannot create file " + FDbFileName);
  }
  // The packed file is now the window's file, and its folder the window's.
  FFileName = FDbFileName;
  FCurrentDir = FolderOf(FDbFinalPath);
  edFileName.SetText(FDbFileName);
  SendLine("E2PROMDOWN_SUCCESS");
  pb1.SetPosition(100);
  Log("DB saved on");
  Log("\"" + FDbFileName + "\"");
  FDbFinished = true;
  EndTransfer(TEndReason::DbUploadDone, "DB saved on \"" + FDbFileName + "\"");
  ui_.ShowMessage("DB upload finished !");
  EnableControls(true);
}

}  // namespace stb
