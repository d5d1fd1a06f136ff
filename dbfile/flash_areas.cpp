// Flash size and the block ranges of the code and database areas.
#include "main/main_window.h"

namespace stb {

namespace {
// The byte of the flash-information record that tells the flash size, and
// its two known values.
constexpr size_t kFlashSizeByte = 4;
constexpr uint8_t kFlashCode2M = 0x21;
constexpr uint8_t kFlashCode1M = 0x11;
}  // namespace

void TMainFrm::DecodeFlashInfo() {
  const uint8_t code = FBlock[kFlashSizeByte];
  const char* line = "Target Default 1M Flash.";
  FFlashSize = 0;
  if (code == kFlashCode2M) {
    FFlashSize = 1;
    line = "Target 2M Flash.";
  } else if (code == kFlashCode1M) {
    line = "Target 1M Flash.";
  }
  SelectCodeArea();
  Log(line);
}

void TMainFrm::SelectDbArea() {
  if (FFlashSize == 1) {
    FStartBlock = 1024;
    FBlockCount = 256;
  } else {
    FStartBlock = 768;
    FBlockCount = 192;
  }
  FCurrentBlock = FStartBlock;
}

void TMainFrm::SelectCodeArea() {
  FStartBlock = 0;
  FCurrentBlock = 0;
}

}  // namespace stb
