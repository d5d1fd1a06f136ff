/*
 * Runs one serial port's own copy of the window for the station. TWirePort wraps the real port: it
 * notes when bytes arrive and reads the window's replies to the box as block results. TStore keeps
 * the window's settings in memory, and TUi turns its dialogs into log lines. TStationPort turns
 * the window's target messages and transfer ends into TPortTracker calls, hands each ended box to
 * the station, and restarts Upgrade mode afterwards, either at once or posted to the event loop.
 * Check, given the retry interval, reopens a missing port, fails a silent box and restarts a
 * finished one.
 */
#include "app/station_port.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "app/station_view.h"
#include "platform/file_stream.h"

namespace stb::app {

namespace {

// Compared with the window's target keywords in OnMessage; it marks the box starting its own
// software.
constexpr const char* kNoAcknowledge = "NO_ACKNOWLEDGE with PC.";

// "2024-05-01 12:00:01.123" in local time.
std::string StampTime(TWallTime t) {
  using namespace std::chrono;
  const std::time_t secs = TWallClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // Milliseconds since the epoch modulo 1000 fill in the fraction the local broken-down time
  // lacks: 1714564801123 ms gives ".123".
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

// rfind from position 0 can match only at the start, so this is a prefix test.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string PortFolderName(const std::string& device) {
  std::string name = device;
  // "/dev/ttyUSB0" becomes "ttyUSB0", and "/dev/serial/by-id/x" becomes "serial-by-id-x" once the
  // loop below replaces the slashes; any other path keeps its last part, "COM3" stays as it is,
  // and "/dev/" alone gives "port".
  if (StartsWith(name, "/dev/")) {
    name = name.substr(5);
  } else if (const size_t slash = name.find_last_of('/'); slash != std::string::npos) {
    name = name.substr(slash + 1);
  }
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ':') c = '-';
  return name.empty() || name == "." || name == ".." ? "port" : name;
}

// ---- The wire.

TWirePort::TWirePort(std::unique_ptr<ISerialPort> inner) : inner_(std::move(inner)) {
  // OnReceived runs before the window's handler, so last_rx_ is already current when the window
  // reacts to the bytes.
  inner_->OnRxChar = [this](int32_t n) {
    if (OnReceived) OnReceived();
    if (OnRxChar) OnRxChar(n);
  };
  inner_->OnError = [this](int32_t e) {
    if (OnError) OnError(e);
  };
}

TWirePort::~TWirePort() {
  // The inner port's callbacks capture this, so they are cleared before the wrapper goes.
  inner_->OnRxChar = nullptr;
  inner_->OnError = nullptr;
}

void TWirePort::OpenPort() {
  // The device name is handed to the inner port only while it is closed.
  if (!inner_->IsOpen()) inner_->SetDeviceName(DeviceName());
  inner_->OpenPort();
}

void TWirePort::SendString(const std::string& s) {
  if (OnFrameAnswer) {
    // Success replies count a block and error replies a retry; either way the string is still sent
    // to the box.
    if (StartsWith(s, "1024DOWN_SUCCESS:") || s == "E2PROMDOWN_SUCCESS") OnFrameAnswer(true);
    if (StartsWith(s, "1024DOWN_ERR:") || s == "E2PROMDOWN_ERROR") OnFrameAnswer(false);
  }
  inner_->SendString(s);
}

// ---- The port's own settings, in memory, seeded from the options.

class TStationPort::TStore : public ISettingsStore {
 public:
  TStore(const std::string& file, const std::string& device) {
    // Seeds the settings key with the file, the device and port index 0, so the window finds its
    // file and port when it is created.
    keys_[kSettingsKey] = {{"FileName", file}, {"ComPort", device}, {"PortIndex", "0"}};
  }
  bool OpenKey(const std::string& path) override {
    if (!keys_.count(path)) return false;
    current_ = path;
    return true;
  }
  void CreateKey(const std::string& path) override {
    keys_[path];
    current_ = path;
  }
  // An unknown key or name reads as empty and is added to the map.
  std::string ReadString(const std::string& name) override { return keys_[current_][name]; }
  void WriteString(const std::string& name, const std::string& value) override { keys_[current_][name] = value; }
  void CloseKey() override { current_.clear(); }

 private:
  std::map<std::string, std::map<std::string, std::string>> keys_;
  std::string current_;
};

// Message boxes become lines of the port's log.
class TStationPort::TUi : public IUiServices {
 public:
  explicit TUi(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
  void ShowMessage(const std::string& text) override { log_("message: " + text); }
  void Beep() override {}
  // Returns false without showing anything, since a station has no one to answer a dialog.
  bool ExecuteOpenDialog(TOpenDialog&) override { return false; }
  void ShowException(const std::string& text) override { log_("message: " + text); }
  void CloseMainWindow() override {}

 private:
  std::function<void(const std::string&)> log_;
};

// ---- The port.

TStationPort::TStationPort(IEventLoop& loop, IPortListener& station, const TPortSetup& setup, std::string device,
                           std::unique_ptr<ISerialPort> port, TUsbIdentity usb)
    : loop_(loop),
      station_(station),
      setup_(setup),
      device_(std::move(device)),
      usb_(std::move(usb)),
      wire_(std::move(port)),
      tracker_(device_, setup.transfer, "") {
  // When the log file cannot be opened, log_ stays empty and LogLine writes nothing.
  if (!setup_.log_file.empty()) log_ = std::fopen(setup_.log_file.c_str(), "a");
  store_ = std::make_unique<TStore>(setup_.port_file, device_);
  ui_ = std::make_unique<TUi>([this](const std::string& line) { LogLine(line); });
  // An empty edition falls back to the build's own.
  frm_ = std::make_unique<TMainFrm>(wire_, *ui_, *store_, setup_.edition.empty() ? kBuildEdition : setup_.edition);
  // The window's folder is the port's, also for an upload without a file:
  // its temporary files never meet another port's.
  frm_->FCurrentDir = setup_.folder;
  timer_ = std::make_unique<TTimerBinding>(loop_, frm_->Timer1);
  frm_->Memo2.OnChanged = [this](TControl&, TChange c) {
    // Each line the window adds to Memo2 becomes a line of the port's log.
    if (c == TChange::LineAdded) LogLine(frm_->Memo2.Lines().back());
  };
  frm_->OnTargetMessage = [this](std::string_view keyword) { OnMessage(keyword); };
  frm_->OnTransferEnd = [this](const TTransferEnd& end) { OnEnd(end); };
  frm_->OnVersionRecord = [this](const std::string& record) { tracker_.VersionRecord(record); };
  // Only uploads get per-port names; for the other transfers the window keeps its own naming.
  if (setup_.transfer == "db-upload") frm_->DbUploadName = [this](const std::string&) { return UploadName(); };
  wire_.OnReceived = [this] {
    last_rx_ = station_.Now();
  };
  wire_.OnFrameAnswer = [this](bool good) {
    if (good)
      tracker_.BlockDone(station_.Now());
    else
      tracker_.Retry();
  };
}

TStationPort::~TStationPort() {
  *alive_ = false;
  timer_.reset();
  frm_.reset();
  if (log_) std::fclose(log_);
}

void TStationPort::LogLine(const std::string& line) {
  tracker_.LogLine(line);
  const std::string stamped = StampTime(station_.Now()) + " " + line;
  // During a reconnect attempt lines are held back; Check writes them only if the port opened, so
  // repeated failing attempts do not repeat the first failure's lines.
  if (retrying_) {
    retry_lines_.push_back(stamped);
    return;
  }
  if (!log_) return;
  std::fprintf(log_, "%s\n", stamped.c_str());
  std::fflush(log_);
}

void TStationPort::Start() {
  // Counts as the first attempt to open the port, so Check waits a full retry interval before
  // trying again.
  last_try_ = station_.Now();
  frm_->Create();
  for (char c : setup_.keys) frm_->KeyPress(c);
  ModeCommand();
  // If the port did not open, the state stays as the window's events left it, such as Missing
  // after PortNotOpened.
  if (wire_.IsOpen()) tracker_.Waiting();
}

void TStationPort::ModeCommand() {
  // Upgrade needs no extra command; the two database transfers select their mode each time the
  // port restarts.
  if (setup_.transfer == "db-upload") {
    frm_->Guard([this] { frm_->rdDbtoPCClick(); });
    // An upload needs no image: the port opens and polls all the same.
    if (!wire_.IsOpen()) frm_->Guard([this] { frm_->SpeedButton1Click(); });
  } else if (setup_.transfer == "db-download") {
    frm_->Guard([this] { frm_->rdDBtoSTBClick(); });
  }
}

void TStationPort::Resume() {
  // Cleared first, so a later PostResume can post again.
  resume_posted_ = false;
  if (held_) return;
  const bool was_missing = tracker_.Status().state == TPortState::Missing;
  // As Enter would: Enter restarts Upgrade mode only while the port is
  // closed; an open port (a failure, or the FACTORY edition) is restarted
  // directly, so that polling starts again.
  if (!wire_.IsOpen())
    frm_->KeyPress('\r');
  else
    frm_->Guard([this] { frm_->RestartUpgradeMode(); });
  ModeCommand();
  // Still closed: the state is what the window's events set, so neither Waiting nor "found" is
  // reported.
  if (!wire_.IsOpen()) return;
  tracker_.Waiting();
  // "found" is reported only when a missing port opens again.
  if (was_missing) station_.PortEvent(ClockTime(station_.Now()) + " " + device_ + " found");
}

void TStationPort::Hold() {
  held_ = true;
  // A box already on keeps its timer and finishes; Check still watches it.
  if (!BoxOn()) frm_->Timer1.Stop();
}

void TStationPort::Abort(const std::string& why) {
  // The box ends as "interrupted", which the view shows as "stopped".
  if (BoxOn()) EndBox(false, "interrupted", why);
}

void TStationPort::Close() { frm_->Close(); }

double TStationPort::SinceReceived() const {
  // Measured from the last received byte, or from the start of the current box, which resets
  // last_rx_.
  return std::chrono::duration<double>(station_.Now() - last_rx_).count();
}

void TStationPort::Check(double retry_seconds) {
  // A held port still watches the box it is serving.
  if (resume_posted_ || (held_ && !BoxOn())) return;
  const TPortState state = tracker_.Status().state;
  if (state == TPortState::Missing) {
    // With a 2 s interval and the last attempt 1.5 s ago, the port is not tried yet.
    if (std::chrono::duration<double>(station_.Now() - last_try_).count() < retry_seconds) return;
    last_try_ = station_.Now();
    // The lines of an attempt that fails again are the first failure's.
    retrying_ = true;
    retry_lines_.clear();
    Resume();
    retrying_ = false;
    // The held lines are written only when the attempt opened the port; a failed attempt's lines
    // are dropped.
    if (wire_.IsOpen() && log_) {
      for (const auto& l : retry_lines_) std::fprintf(log_, "%s\n", l.c_str());
      std::fflush(log_);
    }
    retry_lines_.clear();
    return;
  }
  // Idle means the port never reached Waiting, so there is nothing to watch yet.
  if (state == TPortState::Idle) return;
  if (!wire_.IsOpen()) {
    // The device went away, or the window closed the port: Enter's restart
    // opens it again or finds it missing.
    if (BoxOn()) EndBox(false, "line-lost", "the port closed during the transfer");
    last_try_ = station_.Now();
    Resume();
    return;
  }
  // With stall 30, 31 s without a byte counts as silent; a new box starts with a full period
  // because BoxStart resets last_rx_.
  const bool silent = SinceReceived() > setup_.stall_seconds;
  if (BoxOn() && silent) {
    char why[64];
    std::snprintf(why, sizeof why, "no answer for %g s", setup_.stall_seconds);
    // "stalled" has no short form, so the view shows it as is with the "Error !" banner.
    EndBox(false, "stalled", why);
    Resume();
  } else if (state == TPortState::Done && silent) {
    // A finished box that never reported its normal start.
    Resume();
  }
}

void TStationPort::Missing(const std::string& why) {
  // The box is ended first, as line-lost, before the port is marked missing; the station hears of
  // it only on the change to Missing.
  if (BoxOn()) EndBox(false, "line-lost", why);
  if (tracker_.Status().state != TPortState::Missing)
    station_.PortEvent(ClockTime(station_.Now()) + " " + device_ + " missing: " + why);
  tracker_.Missing(why);
}

void TStationPort::EndBox(bool done, const std::string& reason, const std::string& detail, const std::string& file) {
  // End returns nothing without a box, so the station hears of each box once.
  if (auto record = tracker_.End(station_.Now(), done, reason, detail, file)) station_.BoxEnded(*record);
}

void TStationPort::OnMessage(std::string_view keyword) {
  const TWallTime now = station_.Now();
  if (keyword == "REQUEST_MODE" || keyword == "BL_FLASH_END") {
    // A box that announces itself while one is on ends the old one as box-restarted before the new
    // record opens.
    if (BoxOn()) EndBox(false, "box-restarted", "the box announced itself again");
    last_rx_ = now;
    tracker_.BoxStart(now, TImageInfo::FromWindow(*frm_, setup_.source_file), usb_);
    station_.BoxStarted(device_, now);
  } else if (keyword == "REQUEST_DOWNLOAD") {
    tracker_.Phase(TPhase::Downloading, now, frm_->FBlockCount);
  } else if (keyword == "1024DOWN_SUCCESS") {
    tracker_.BlockDone(now);
  } else if (keyword == "1024DOWN_ERR") {
    tracker_.Retry();
  } else if (keyword == "FLASH_WRITE") {
    tracker_.Phase(TPhase::Flashing, now, 0);
  } else if (keyword == "ack" && setup_.transfer == "db-upload") {
    // The upload phase counts only for db-upload; an "ack" in the other transfers is ignored.
    tracker_.Phase(TPhase::Uploading, now, frm_->FBlockCount + 1);
  } else if (keyword == kNoAcknowledge) {
    // The box started its own software: the port waits for the next one.
    // The FACTORY edition has restarted Upgrade mode with the port open;
    // the others closed it, and Enter's restart is posted.
    if (!station_.TakesBoxes())
      Hold();
    else if (!wire_.IsOpen())
      PostResume();
    else
      tracker_.Waiting();
  }
}

void TStationPort::PostResume() {
  // At most one resume is queued at a time; the copied flag makes the task do nothing once the
  // port is destroyed.
  if (resume_posted_) return;
  resume_posted_ = true;
  loop_.Post([this, alive = alive_] {
    if (!*alive) return;
    // If the station stopped taking boxes while the task waited, the port holds instead of
    // restarting.
    if (station_.TakesBoxes()) {
      Resume();
    } else {
      resume_posted_ = false;
      Hold();
    }
  });
}

void TStationPort::OnEnd(const TTransferEnd& end) {
  const std::string reason = EndReasonName(end.reason);
  switch (end.reason) {
    case TEndReason::PortNotOpened:
    case TEndReason::LineLost:
      // Both the port failing to open and a lost line mark the port missing; Check retries it
      // later.
      Missing(end.detail);
      break;
    case TEndReason::UpgradeDone:
      // The port waits for the box's normal start before it restarts.
      EndBox(true, reason, end.detail);
      break;
    case TEndReason::DbUploadDone:
      // The record keeps the upload's final path from the window, then the port restarts for the
      // next box.
      EndBox(true, reason, end.detail, frm_->FDbFinalPath);
      PostResume();
      break;
    default:
      // A failure with no box on the port, for instance before any announcement, is not journaled
      // and does not restart the port.
      if (!BoxOn()) break;
      EndBox(false, reason, end.detail);
      PostResume();
      break;
  }
}

std::string TStationPort::UploadName() {
  const std::time_t secs = TWallClock::to_time_t(station_.Now());
  std::tm tm{};
  localtime_r(&secs, &tm);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string name;
  do {
    // Names read folder/base-PORT-YYYYMMDD-HHMMSS-N.zdf; N keeps counting across calls and loop
    // passes, so a name already taken, or one whose .part exists, moves on to the next number.
    name = setup_.folder + "/" + setup_.upload_base + "-" + PortFolderName(device_) + "-" + stamp + "-" +
           std::to_string(++uploads_) + ".zdf";
  } while (FileExists(name) || FileExists(name + ".part"));
  return name;
}

}  // namespace stb::app
