/*
 * Turns the window's enums and header fields into the station's words and records, and keeps one
 * port's status through its boxes. A TPortTracker is driven in order: BoxStart opens a record,
 * VersionRecord, Phase, BlockDone and Retry fill it while a box is on, and End closes it and
 * returns a copy for the journal. Missing and Waiting change only what the view shows. Each call
 * that changes the state or phase finishes with SetBanner, which derives the banner from the
 * state, the phase, the transfer and the last result.
 */
#include "app/station_model.h"

#include "main/text_util.h"
#include "protocol/version_record.h"

namespace stb::app {

const char* PortStateName(TPortState s) {
  switch (s) {
    case TPortState::Idle: return "idle";
    case TPortState::Missing: return "missing";
    case TPortState::Waiting: return "waiting";
    case TPortState::Transferring: return "transferring";
    case TPortState::Done: return "done";
    case TPortState::Failed: return "failed";
  }
  // Reached only for a value outside the listed enumerators, such as an integer cast into the
  // enum.
  return "?";
}

const char* EndReasonName(TEndReason r) {
  switch (r) {
    case TEndReason::UpgradeDone: return "upgrade-done";
    case TEndReason::DbUploadDone: return "db-upload-done";
    case TEndReason::VersionRefused: return "version-refused";
    case TEndReason::DownloadFailed: return "download-failed";
    case TEndReason::FlashCrcBad: return "flash-crc-bad";
    case TEndReason::FileDamaged: return "file-damaged";
    case TEndReason::PortNotOpened: return "port-not-opened";
    case TEndReason::LineLost: return "line-lost";
    case TEndReason::ErrorReported: return "error";
  }
  return "?";
}

namespace {
// The banner (or log) text the window shows for a failure.
std::string FailureBanner(const std::string& reason) {
  // The argument is last_result, which End set through ShortReason, so only the short words match
  // here; "file-bad", "restart", "stopped", "no-port" and unlisted reasons such as "stalled" all
  // show "Error !".
  if (reason == "refused") return "Upgrade Fail";
  if (reason == "dl-fail") return "DownLoad Failed";
  if (reason == "crc-bad") return "Flash CRC Error !!!";
  if (reason == "lost") return "Disconnected !";
  return "Error !";
}
}  // namespace

// Maps a journal word to the view's word by a linear search; a reason not in the table, such as
// "stalled" or "error", comes back unchanged.
std::string ShortReason(const std::string& reason) {
  static const std::pair<const char*, const char*> kShort[] = {
      {"version-refused", "refused"}, {"download-failed", "dl-fail"}, {"flash-crc-bad", "crc-bad"},
      {"file-damaged", "file-bad"},   {"line-lost", "lost"},          {"box-restarted", "restart"},
      {"interrupted", "stopped"},     {"port-not-opened", "no-port"},
  };
  for (const auto& [name, word] : kShort)
    if (reason == name) return word;
  return reason;
}

// Fields 3 to 9 of the split record give the model, then three software parts and three hardware
// parts joined with dots: fields 4, 5 and 6 of "01", "02", "03" give sw "01.02.03".
TBoxIdentity TBoxIdentity::FromRecord(const std::string& record) {
  const TVersionFields f = SplitVersionRecord(record);
  TBoxIdentity id;
  id.record = record;
  id.model = f[3];
  id.sw = f[4] + "." + f[5] + "." + f[6];
  id.hw = f[7] + "." + f[8] + "." + f[9];
  return id;
}

// Copies the header as the window holds it at the call; taken at BoxStart, so each record keeps
// the image its box began with.
TImageInfo TImageInfo::FromWindow(const TMainFrm& frm, const std::string& file) {
  TImageInfo i;
  i.file = file;
  i.has_header = frm.FHasHeader;
  i.model = frm.FModelName;
  i.type = frm.FImageType;
  i.code = frm.FImageCode;
  i.hw = frm.FHwVersion;
  i.sw = frm.FSwVersion;
  i.start_block = frm.FStartBlock;
  i.block_count = frm.FBlockCount;
  i.payload_size = frm.FPayloadSize;
  return i;
}

TPortTracker::TPortTracker(std::string device, std::string transfer, std::string waiting_banner)
    : transfer_(std::move(transfer)), waiting_banner_(std::move(waiting_banner)) {
  status_.device = std::move(device);
  // Set at once, so a new port shows the Idle banner, which is empty.
  SetBanner();
}

void TPortTracker::SetBanner() {
  std::string& b = status_.banner;
  switch (status_.state) {
    case TPortState::Idle: b = ""; break;
    case TPortState::Missing: b = "Disconnected !"; break;
    case TPortState::Waiting: b = waiting_banner_; break;
    case TPortState::Transferring:
      b = status_.phase == TPhase::Downloading ? "Downloading..."
          : status_.phase == TPhase::Flashing  ? "FLASH writing...!"
                                               : "Connected !";
      break;
    // Only "db-upload" gets the upload wording; upgrade and db-download both end with "Upgrade
    // End!".
    case TPortState::Done: b = transfer_ == "db-upload" ? "DB upload finished !" : "Upgrade End!"; break;
    case TPortState::Failed: b = FailureBanner(status_.last_result); break;
  }
}

void TPortTracker::Missing(const std::string& why) {
  status_.state = TPortState::Missing;
  // An empty reason keeps the previous log line in the view.
  if (!why.empty()) status_.last_log = why;
  SetBanner();
}

void TPortTracker::Waiting() {
  status_.state = TPortState::Waiting;
  SetBanner();
}

void TPortTracker::BoxStart(TWallTime t, const TImageInfo& image, const TUsbIdentity& usb) {
  // Clears the record and the per-box counters, but done_count, failed_count, last_result and
  // last_time carry over from box to box.
  current_ = TBoxRecord{};
  current_.port = status_.device;
  current_.usb = usb;
  current_.transfer = transfer_;
  current_.started = t;
  current_.image = image;
  box_on_ = true;
  phase_start_ = t;
  status_.state = TPortState::Transferring;
  status_.phase = TPhase::Connected;
  status_.box = {};
  status_.blocks_done = status_.blocks_total = status_.retries = 0;
  status_.rate = 0;
  SetBanner();
}

void TPortTracker::VersionRecord(const std::string& record) {
  current_.box = TBoxIdentity::FromRecord(record);
  status_.box = current_.box;
}

void TPortTracker::Phase(TPhase p, TWallTime t, int blocks_total) {
  if (!box_on_) return;
  // Only Downloading and Uploading restart the rate clock and take a block total; Flashing and
  // Connected keep the total already shown.
  if (p == TPhase::Downloading || p == TPhase::Uploading) {
    phase_start_ = t;
    status_.blocks_total = blocks_total;
  }
  status_.phase = p;
  SetBanner();
}

void TPortTracker::BlockDone(TWallTime t) {
  if (!box_on_) return;
  ++current_.blocks;
  status_.blocks_done = current_.blocks;
  // The rate divides every block since BoxStart by the time since the last phase start: 10 blocks
  // over 4 s give 2.5 × kBlockSize bytes a second. With no time elapsed the previous rate is kept.
  const double s = std::chrono::duration<double>(t - phase_start_).count();
  if (s > 0) status_.rate = current_.blocks * double{kBlockSize} / s;
}

void TPortTracker::Retry() {
  if (!box_on_) return;
  ++current_.retries;
  status_.retries = current_.retries;
}

std::optional<TBoxRecord> TPortTracker::End(TWallTime t, bool done, const std::string& reason,
                                            const std::string& detail, const std::string& file) {
  // A second End for the same box returns nothing, so each box is counted and journaled once.
  if (!box_on_) return std::nullopt;
  box_on_ = false;
  current_.ended = t;
  current_.done = done;
  current_.reason = reason;
  current_.detail = detail;
  current_.file = file;
  // Bytes come from the counted blocks, not from the image's payload size: 3 blocks give 3 ×
  // kBlockSize.
  current_.bytes = int64_t{current_.blocks} * kBlockSize;
  ++(done ? status_.done_count : status_.failed_count);
  status_.state = done ? TPortState::Done : TPortState::Failed;
  status_.last_result = done ? "OK" : ShortReason(reason);
  status_.last_time = t;
  SetBanner();
  return current_;
}

}  // namespace stb::app
