// The status bar: the last transfer's result with the time of day and the
// image's model and versions. Nothing clears it, so the result stays through
// the restart of Upgrade mode that follows a box's normal start. While a
// transfer waits on the box, a second timer notes when the box has sent
// nothing for ten seconds; the transfer itself goes on, the box may answer.
// The port stamps each arrival on a coarse clock, so a received byte touches
// no timer: the timer wakes when ten seconds could have passed since the
// last byte, and if bytes came in the meantime it waits for the rest of the
// ten seconds after the newest. While a box sends, that is one wake in ten
// seconds.
#include "main/main_window.h"
#include "main/time_text.h"
#include "platform/hot_path.h"

namespace stb {

namespace {
constexpr int kSilenceNoteSeconds = 10;  // without a byte
constexpr int kSilenceNoteMs = kSilenceNoteSeconds * 1000;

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
  FSilenceNoted = false;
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
  const bool waiting = VaComm1.IsOpen() && !Timer1.Running() && !FTransferEnded;
  // A note from before polling began again belongs to another wait.
  if (FSilenceNoted && waiting && !was_polling) ShowStatus("The box answers again");
  FSilenceNoted = false;
  if (!waiting) {
    tmSilence.Stop();
  } else if (!tmSilence.Running()) {
    tmSilence.SetInterval(kSilenceNoteMs);
  }
}

void TMainFrm::tmSilenceTimer() {
  // Polling again, the port closed or the transfer ended: no box to wait for.
  if (!VaComm1.IsOpen() || Timer1.Running() || FTransferEnded) {
    tmSilence.Stop();
    return;
  }
  const int64_t quiet = VaComm1.QuietMilliseconds();
  if (quiet < kSilenceNoteMs) {
    tmSilence.SetInterval(static_cast<int>(kSilenceNoteMs - quiet));
    return;
  }
  // Said once; the next byte starts the wait again.
  tmSilence.Stop();
  FSilenceNoted = true;
  ShowStatus("No data from the box for " + std::to_string(kSilenceNoteSeconds) + " seconds");
}

}  // namespace stb
