/*
 * Runs the production station. Start resolves paths, opens the journal, creates the folders and
 * adds one TStationPort per device, each with its own TPortSetup and copy of the source file. It
 * then starts a one-second tick and a 250 ms refresh timer on the event loop. Ports report back
 * through the IPortListener calls, which count boxes, append journal lines and keep the last five
 * event lines for the view. A box limit, the station timeout or interrupts stop new boxes; End
 * then closes every port, gives the final snapshot to the output and quits the loop with Status.
 */
#include "app/station.h"

#include <filesystem>
#include <system_error>

namespace stb::app {

namespace fs = std::filesystem;

namespace {
constexpr int kTickMs = 1000;
constexpr int kRefreshMs = 250;
constexpr int kScanTicks = 2;
constexpr size_t kEventsShown = 5;
}  // namespace

TStation::TStation(IEventLoop& loop, TStationOptions options, TStationServices services, IStationOutput& output)
    : loop_(loop), options_(std::move(options)), services_(std::move(services)), output_(output) {}

// Timers are stopped first because their callbacks capture this; the ports are then destroyed
// while every other member still exists.
TStation::~TStation() {
  loop_.StopTimer(tick_);
  loop_.StopTimer(refresh_);
  loop_.StopTimer(timeout_);
  ports_.clear();
}

bool TStation::Start(std::string& error) {
  started_ = Now();
  std::error_code ec;
  if (!options_.file.empty()) {
    source_file_ = fs::absolute(options_.file, ec).lexically_normal().string();
    // Only db-upload may start with a file that is not a regular file; any other transfer stops
    // here with the reason.
    if (options_.transfer != "db-upload" && !fs::is_regular_file(source_file_, ec)) {
      error = "Cannot open file " + options_.file + ": " + (ec ? ec.message() : "not a readable file");
      return false;
    }
  }
  // Full paths: the journal and the windows name files by them.
  auto full = [&](const std::string& p) { return fs::absolute(p, ec).lexically_normal().string(); };
  options_.out_dir = full(options_.out_dir);
  if (!options_.log_dir.empty()) options_.log_dir = full(options_.log_dir);
  journal_path_ = full(options_.journal.empty() ? DefaultJournalName(started_) : options_.journal);
  try {
    journal_ = std::make_unique<TJournal>(journal_path_);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  for (const std::string& dir : {options_.out_dir, options_.log_dir}) {
    // create_directories returns false with no error for a folder that already exists, so only a
    // set error code stops the start. An empty log_dir is skipped, and the logs then go into each
    // port's folder.
    if (dir.empty() || fs::create_directories(dir, ec) || !ec) continue;
    error = "Cannot create folder " + dir + ": " + ec.message();
    return false;
  }
  std::vector<std::string> devices = options_.ports;
  if (options_.ports_from_system && services_.list_ports) {
    // System ports are added after those named on the command line; a device in both lists is
    // added once, because AddPort skips devices it already serves.
    for (const auto& d : services_.list_ports()) devices.push_back(d);
  }
  for (const auto& device : devices) {
    if (!AddPort(device, error)) return false;
  }
  // A file the window cannot load stops the station before any box: every
  // port would refuse it alike.
  if (options_.transfer != "db-upload" && !ports_.empty() && ports_.front()->Window().FFileName.empty()) {
    const auto& lines = ports_.front()->Window().Memo2.Lines();
    error = "Cannot use " + options_.file + ":" + (lines.empty() ? std::string(" not an image") : lines.back());
    return false;
  }
  // The tick repeats every 1000 ms and the refresh every 250 ms, both until End stops them.
  tick_ = loop_.StartTimer(kTickMs, true, [this] { Tick(); });
  refresh_ = loop_.StartTimer(kRefreshMs, true, [this] { Refresh(); });
  if (options_.timeout > 0) {
    // A one-shot timer in milliseconds: a timeout of 90 seconds fires once after 90000 ms, aborts
    // every port and ends with Status, which gives kTimedOut when a box limit was not reached.
    timeout_ = loop_.StartTimer(static_cast<int>(options_.timeout * 1000), false, [this] {
      timed_out_ = true;
      for (auto& p : ports_) p->Abort("the station's time was up");
      End(Status());
    });
  }
  Refresh();
  return true;
}

bool TStation::AddPort(const std::string& device, std::string& error) {
  // A device that is already served counts as a success, which makes rescanning the system's ports
  // harmless.
  for (const auto& p : ports_)
    if (p->Device() == device) return true;
  std::string name = PortFolderName(device);
  // Folder names must be unique among the ports: when another port's folder already has the name
  // N, the names N-2, N-3 and so on are tried in turn.
  for (int n = 2; std::any_of(setups_.begin(), setups_.end(),
                              [&](const TPortSetup& s) { return fs::path(s.folder).filename() == name; });
       ++n)
    name = PortFolderName(device) + "-" + std::to_string(n);
  std::error_code ec;
  TPortSetup s;
  s.transfer = options_.transfer;
  s.edition = options_.edition;
  s.keys = options_.keys;
  s.source_file = source_file_;
  s.stall_seconds = options_.stall;
  s.folder = fs::absolute(fs::path(options_.out_dir) / name, ec).lexically_normal().string();
  if (!fs::create_directories(s.folder, ec) && ec) {
    error = "Cannot create folder " + s.folder + ": " + ec.message();
    return false;
  }
  s.log_file = options_.log_dir.empty() ? s.folder + "/port.log"
                                        : (fs::path(options_.log_dir) / (name + ".log")).string();
  s.upload_base = options_.file.empty() ? "db" : fs::path(options_.file).stem().string();
  if (source_file_.empty() || !fs::is_regular_file(source_file_, ec)) {
    s.port_file = "";  // an upload without a file
  } else {
    // Each port has its own copy: the window opens its file without
    // sharing, and its temporary files go to the file's folder. An upload
    // takes its header from it, as the window's does.
    s.port_file = s.folder + "/" + fs::path(source_file_).filename().string();
    if (!fs::copy_file(source_file_, s.port_file, fs::copy_options::overwrite_existing, ec)) {
      error = "Cannot copy " + source_file_ + " to " + s.folder + ": " + ec.message();
      return false;
    }
  }
  setups_.push_back(std::move(s));
  const TUsbIdentity usb = services_.usb_identity ? services_.usb_identity(device) : TUsbIdentity{};
  ports_.push_back(std::make_unique<TStationPort>(loop_, *this, setups_.back(), device, services_.make_port(), usb));
  ports_.back()->Start();
  // A port added while no boxes are taken is held at once.
  if (!TakesBoxes()) ports_.back()->Hold();
  dirty_ = true;
  return true;
}

void TStation::Tick() {
  for (auto& p : ports_) p->Check(options_.retry);
  // With kScanTicks 2, the system's ports are rescanned every second tick, about every two
  // seconds, and only while new boxes are taken.
  if (options_.ports_from_system && services_.list_ports && ++ticks_ % kScanTicks == 0 && TakesBoxes()) {
    for (const auto& d : services_.list_ports()) {
      std::string error;
      // A port that cannot be set up is reported once, not at every scan.
      if (refused_.count(d) == 0 && !AddPort(d, error)) {
        refused_.insert(d);
        Note(ClockTime(Now()) + " " + error);
      }
    }
  }
  // Marked dirty at every tick so that the view, whose snapshot carries the current time, is
  // redrawn at least once a second.
  dirty_ = true;
}

void TStation::Refresh() {
  // Nothing is drawn after End, which hands the final snapshot to Finish itself.
  if (!dirty_ || ended_station_) return;
  dirty_ = false;
  output_.Update(Snapshot());
}

TStationSnapshot TStation::Snapshot() const {
  TStationSnapshot s;
  s.image = options_.file.empty() ? "(no file)" : options_.file;
  s.transfer = options_.transfer;
  s.ended = ended_;
  s.success = success_;
  s.failure = failure_;
  s.in_progress = InProgress();
  s.limit = options_.boxes;
  s.stopping = interrupts_ > 0;
  s.started = started_;
  s.now = Now();
  for (const auto& p : ports_) s.ports.push_back(p->Status());
  s.events.assign(events_.begin(), events_.end());
  return s;
}

int TStation::InProgress() const {
  int n = 0;
  for (const auto& p : ports_) n += p->BoxOn();
  return n;
}

void TStation::Note(const std::string& line) {
  events_.push_back(line);
  while (events_.size() > kEventsShown) events_.pop_front();
  output_.Event(line);
  dirty_ = true;
}

void TStation::BoxStarted(const std::string& device, TWallTime t) {
  ++started_boxes_;
  Note(StartLine(t, device));
  // Once this start reaches the limit, every port without a box is held: with boxes 3, the third
  // start holds each idle port.
  if (TakesBoxes()) return;
  for (auto& p : ports_)
    if (!p->BoxOn()) p->Hold();
}

void TStation::BoxEnded(const TBoxRecord& record) {
  ++ended_;
  ++(record.done ? success_ : failure_);
  std::string error;
  // A journal failure is only noted; the box still counts.
  if (!journal_->Append(record, error)) Note(ClockTime(Now()) + " " + error);
  Note(EndLine(record));
  // Ended from the port's own handler: the station ends once it returned.
  loop_.Post([this] { MaybeEnd(); });
}

void TStation::PortEvent(const std::string& line) { Note(line); }

bool TStation::TakesBoxes() const {
  // boxes 0 means no limit; with boxes 3, new boxes are taken until three have started.
  return interrupts_ == 0 && !ended_station_ && (options_.boxes == 0 || started_boxes_ < options_.boxes);
}

void TStation::MaybeEnd() {
  // The station ends only when it takes no more boxes and no box is running.
  if (ended_station_ || TakesBoxes() || InProgress() > 0) return;
  End(Status());
}

void TStation::Interrupt() {
  if (ended_station_) return;
  // The first interrupt holds every port and ends once the running boxes finish; any later one
  // aborts them and ends at once.
  if (++interrupts_ == 1) {
    Note(ClockTime(Now()) + " stopping after the current transfers");
    for (auto& p : ports_) p->Hold();
    MaybeEnd();
    return;
  }
  for (auto& p : ports_) p->Abort("interrupted");
  End(Status());
}

int TStation::Status() const {
  // kTimedOut applies only when a limit was set and fewer boxes than that ended; otherwise any
  // failed box gives kFailed. Example: with a limit of 5 and a timeout after 4 boxes ended, the
  // status is 3.
  if (timed_out_ && options_.boxes > 0 && ended_ < options_.boxes) return kTimedOut;
  return failure_ > 0 ? kFailed : kAllDone;
}

void TStation::End(int status) {
  if (ended_station_) return;
  ended_station_ = true;
  loop_.StopTimer(tick_);
  loop_.StopTimer(refresh_);
  loop_.StopTimer(timeout_);
  // The ids are cleared after stopping, so the destructor's later StopTimer calls receive 0.
  tick_ = refresh_ = timeout_ = 0;
  for (auto& p : ports_) p->Close();
  output_.Finish(Snapshot());
  loop_.Quit(status);
}

}  // namespace stb::app
