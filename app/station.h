// The production station: one window per port, all on one event loop, each
// serving one box after another, with the view, the journal and the logs.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/station_journal.h"
#include "app/station_options.h"
#include "app/station_port.h"
#include "app/station_view.h"
#include "platform/event_loop.h"

namespace stb::app {

// What the station needs from the system; tests give doubles.
struct TStationServices {
  std::function<std::unique_ptr<ISerialPort>()> make_port;
  std::function<std::vector<std::string>()> list_ports;  // --ports-from-system
  std::function<TUsbIdentity(const std::string&)> usb_identity;
  std::function<TWallTime()> now = [] { return TWallClock::now(); };
};

class TStation : public IPortListener {
 public:
  // Exit statuses.
  static constexpr int kAllDone = 0, kFailed = 1, kTimedOut = 3;

  TStation(IEventLoop& loop, TStationOptions options, TStationServices services, IStationOutput& output);
  ~TStation() override;
  TStation(const TStation&) = delete;
  TStation& operator=(const TStation&) = delete;

  // Prepares the folders, the journal and the ports and starts them; false
  // with the reason in error when the station cannot start.
  bool Start(std::string& error);
  // SIGINT: the first ends the station once the current transfers have
  // ended, the second at once.
  void Interrupt();
  // The loop's status once the station has ended.
  int Status() const;

  TStationSnapshot Snapshot() const;
  const std::vector<std::unique_ptr<TStationPort>>& Ports() const { return ports_; }
  const std::string& JournalPath() const { return journal_path_; }

  // IPortListener.
  void BoxStarted(const std::string& device, TWallTime t) override;
  void BoxEnded(const TBoxRecord& record) override;
  void PortEvent(const std::string& line) override;
  bool TakesBoxes() const override;
  TWallTime Now() const override { return services_.now(); }

 private:
  bool AddPort(const std::string& device, std::string& error);
  void Tick();
  void Refresh();
  void MaybeEnd();
  void End(int status);
  void Note(const std::string& line);
  int InProgress() const;

  IEventLoop& loop_;
  TStationOptions options_;
  TStationServices services_;
  IStationOutput& output_;
  std::unique_ptr<TJournal> journal_;
  std::string journal_path_;
  std::deque<TPortSetup> setups_;  // one per port; a deque never moves them
  std::vector<std::unique_ptr<TStationPort>> ports_;
  std::string source_file_;
  TWallTime started_{};
  int started_boxes_ = 0, ended_ = 0, success_ = 0, failure_ = 0;
  int interrupts_ = 0;
  bool ended_station_ = false;
  bool timed_out_ = false;
  bool dirty_ = true;
  std::deque<std::string> events_;
  std::set<std::string> refused_;  // system ports that could not be set up
  int ticks_ = 0;
  IEventLoop::TimerId tick_ = 0, refresh_ = 0, timeout_ = 0;
};

}  // namespace stb::app
