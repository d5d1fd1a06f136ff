// The status bar: the last transfer's result with the time of day and the
// image's model and versions. Nothing clears it, so the result stays through
// the restart of Upgrade mode that follows a box's normal start. While a
// transfer waits on the box, a second timer notes when the box has sent
// nothing for ten seconds; the transfer itself goes on, the box may answer.
// That timer ticks every second and counts the seconds in which no byte came,
// so a received byte touches no timer and reads no clock: the note comes ten
// to eleven seconds after the last byte, never sooner.
#include "main/main_window.h"
#include "main/time_text.h"
#include "platform/hot_path.h"

namespace stb {

namespace {
constexpr int kSilenceTick = 1000;    // ms
constexpr int32_t kSilenceNote = 10;  // seconds without a byte

const char* EndWords(TEndReason reason) {
  switch (reason) {
    case TEndReason::UpgradeDone:
      return "Upgrade done";
    case TEndReason::DbUploadDone:
      return "DB upload done";
    case TEndReason::VersionRefused:
      return "Upgrade refused";
    case TEndReason::DownloadFailed:
      return "Download failed";
    case TEndReason::FlashCrcBad:
      return "Flash check failed";
    case TEndReason::FileDamaged:
      return "File damaged";
    case TEndReason::PortNotOpened:
      return "Port not opened";
    case TEndReason::LineLost:
      return "Line lost";
    case TEndReason::ErrorReported:
      return "Stopped by an error";
  }
  return "Ended";
}

}  // namespace

void TMainFrm::ShowStatus(const std::string& text) { StatusBar1.SetSimpleText(TimeOfDay() + "  " + text); }

void TMainFrm::ShowTransferEnd(const TTransferEnd& end) {
  FTransferEnded = true;
  FSilentSeconds = 0;
  tmSilence.Stop();
  std::string text = EndWords(end.reason);
  // "Upgrade End" says no more than the words do.
  if (end.reason != TEndReason::UpgradeDone && !end.detail.empty()) text += ": " + end.detail;
  // The image that was served, or was to be; a port that did not open
  // served none.
  if (end.reason != TEndReason::PortNotOpened && !edModelName.Text().empty())
    text += "  (" + edModelName.Text() + ", HW " + edHV.Text() + ", SW " + edSV.Text() + ")";
  ShowStatus(text);
}

STB_HOT void TMainFrm::WatchLine(bool was_polling) {
  // The dispatcher stops polling when the box announces itself: a transfer
  // begins, and lasts until its end is reported.
  if (was_polling && !Timer1.Running()) FTransferEnded = false;
  if (FSilentSeconds >= kSilenceNote) ShowStatus("The box answers again");
  FSilentSeconds = 0;
  FHeardThisSecond = true;
  if (!VaComm1.IsOpen() || Timer1.Running() || FTransferEnded) {
    tmSilence.Stop();
  } else if (!tmSilence.Running()) {
    // The first second begins with this byte.
    FHeardThisSecond = false;
    tmSilence.SetInterval(kSilenceTick);
  }
}

void TMainFrm::tmSilenceTimer() {
  // Polling again, the port closed or the transfer ended: no box to wait for.
  if (!VaComm1.IsOpen() || Timer1.Running() || FTransferEnded) {
    FSilentSeconds = 0;
    tmSilence.Stop();
    return;
  }
  if (FHeardThisSecond) {
    FHeardThisSecond = false;
    return;
  }
  if (++FSilentSeconds == kSilenceNote)
    ShowStatus("No data from the box for " + std::to_string(kSilenceNote) + " seconds");
}

}  // namespace stb
