// Framing of received bytes: raw database frames, the flash-information
// capture, and lines split into keyword and argument.
#include "main/main_window.h"

#include <algorithm>

#include "platform/hot_path.h"

namespace stb {

namespace {
constexpr size_t kArgumentLimit = 300;
// Only the first 324 bytes of a line can matter (keyword of at most 23 bytes,
// colon, argument of at most 300), so a line is kept up to this cap and the
// rest is dropped until its line feed.
constexpr size_t kLineCap = 1024;
constexpr int32_t kFlashInfoLength = 33;
// Received bytes taken at once on the stack. At the line's pace a receive
// event brings a few dozen bytes; the stack stays short, so that a block's
// calls fit in fewer of its pages.
constexpr size_t kReceiveChunk = 512;
}  // namespace

// Line errors are left to the target's retries and to the checksums. A
// device that went away while the program had the port open (an adapter
// pulled, a line hung up) ends the transfer that waits on it: nothing more
// will come. The port reports closed by then; the log says nothing new.
void TMainFrm::VaComm1Error(int32_t errors) {
  if ((errors & kSerialDeviceGone) == 0 || !FLineOpen) return;
  FLineOpen = false;
  EndTransfer(TEndReason::LineLost, VaComm1.DeviceName() + ": the device is gone");
}

STB_HOT void TMainFrm::VaComm1RxChar(int32_t) {
  if (FRawDbMode) {
    if (FEepromPhase)
      ReceiveEepromFrame();
    else
      ReceiveDbBlock();
    return;
  }
  // Everything queued is taken before any of it is handled: a handler may
  // open a modal box, during which later bytes are handled by a call of
  // their own. A burst larger than the stack's share goes to the heap.
  char taken[kReceiveChunk];
  size_t n = 0;
  while (n < sizeof taken) {
    const int32_t got = VaComm1.ReceiveBytes(reinterpret_cast<uint8_t*>(taken + n), static_cast<int32_t>(sizeof taken - n));
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  if (n == 0) return;
  std::string more;
  if (n == sizeof taken) VaComm1.ReceiveAll(more);
  FrameReceived(std::string_view(taken, n));
  FrameReceived(more);
}

STB_HOT void TMainFrm::FrameReceived(std::string_view received) {
  for (const char byte : received) {
    if (FFlashInfoCapture) {
      FBlock[static_cast<size_t>(FFlashInfoCount)] = static_cast<uint8_t>(byte);
      ++FFlashInfoCount;
      if (FFlashInfoCount < kFlashInfoLength) continue;
      FFlashInfoCapture = false;
      HandleTargetMessage("FLASH_INFO", "");
      continue;
    }
    if (byte == '\n') {
      // The line is copied out before it is handled, so that a call handling
      // later bytes meanwhile starts a line of its own.
      char line[kLineCap];
      const std::string_view whole(line, FLineBuffer.copy(line, sizeof line));
      FLineBuffer.clear();
      const size_t colon = static_cast<size_t>(std::find(whole.begin(), whole.end(), ':') - whole.begin());
      if (colon == whole.size())
        HandleTargetMessage(whole, {});
      else
        HandleTargetMessage(whole.substr(0, colon), whole.substr(colon + 1, kArgumentLimit));
    } else if (byte == '\r') {
      // dropped wherever it stands
    } else if (FLineBuffer.size() < kLineCap) {
      FLineBuffer.push_back(byte);
    }
  }
}

}  // namespace stb
