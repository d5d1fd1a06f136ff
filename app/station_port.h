// One port of the station: its serial port, its window on that port, its
// own settings, its log and its tracker. The port serves one box after
// another; the station decides when it stops.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/station_model.h"
#include "main/main_window.h"
#include "platform/event_loop.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "serial/serial_port.h"

namespace stb::app {

// What a port tells its station.
class IPortListener {
 public:
  virtual ~IPortListener() = default;
  virtual void BoxStarted(const std::string& device, TWallTime t) = 0;
  virtual void BoxEnded(const TBoxRecord& record) = 0;
  virtual void PortEvent(const std::string& line) = 0;
  // May a free port take another box?
  virtual bool TakesBoxes() const = 0;
  virtual TWallTime Now() const = 0;
};

// What every port shares.
struct TPortSetup {
  std::string transfer;      // upgrade, db-upload, db-download
  std::string edition;
  std::string keys;
  std::string source_file;   // the file as given, full path (the journal's)
  std::string port_file;     // the window's file: the port's own copy, or "" for none
  std::string folder;        // the port's folder (uploads)
  std::string log_file;      // "" for none
  std::string upload_base;   // uploads are named base-PORT-TIME-N.zdf
  double stall_seconds = 30;
};

// The serial port as the window sees it, forwarding to the real one and
// noting what passes: the time of the last byte received, and the upload's
// answers to each frame.
class TWirePort : public ISerialPort {
 public:
  explicit TWirePort(std::unique_ptr<ISerialPort> inner);
  ~TWirePort() override;
  void OpenPort() override;
  void ClosePort() override { inner_->ClosePort(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  void SendString(const std::string& s) override;
  void SendByte(uint8_t b) override { inner_->SendByte(b); }
  void SendBytes(const uint8_t* p, int32_t n) override { inner_->SendBytes(p, n); }
  int32_t ReceiveBytes(uint8_t* p, int32_t n) override { return inner_->ReceiveBytes(p, n); }
  void ReceiveAll(std::string& s) override { inner_->ReceiveAll(s); }
  int64_t QuietMilliseconds() const override { return inner_->QuietMilliseconds(); }

  // Called before each receive event reaches the window.
  std::function<void()> OnReceived;
  // The upload's answer to a frame: true good, false asked for again.
  std::function<void(bool)> OnFrameAnswer;

 private:
  std::unique_ptr<ISerialPort> inner_;
};

class TStationPort {
 public:
  TStationPort(IEventLoop& loop, IPortListener& station, const TPortSetup& setup, std::string device,
               std::unique_ptr<ISerialPort> port, TUsbIdentity usb);
  ~TStationPort();
  TStationPort(const TStationPort&) = delete;
  TStationPort& operator=(const TStationPort&) = delete;

  // The window's start-up, the keys, the transfer's mode command.
  void Start();
  // Upgrade mode anew on this port, waiting for the next box.
  void Resume();
  // Once a second: a line that went away, a silent box, a missing port due
  // for another attempt.
  void Check(double retry_seconds);
  // Stops polling: no further box is taken.
  void Hold();
  // Ends a box still on the port (the station ends at once).
  void Abort(const std::string& why);
  // The window's close.
  void Close();

  const std::string& Device() const { return device_; }
  const TPortStatus& Status() const { return tracker_.Status(); }
  bool BoxOn() const { return tracker_.BoxOn(); }
  TMainFrm& Window() { return *frm_; }

 private:
  class TStore;
  class TUi;
  void OnMessage(std::string_view keyword);
  void OnEnd(const TTransferEnd& end);
  void PostResume();
  void EndBox(bool done, const std::string& reason, const std::string& detail, const std::string& file = {});
  void ModeCommand();
  void LogLine(const std::string& line);
  void Missing(const std::string& why);
  std::string UploadName();
  double SinceReceived() const;

  IEventLoop& loop_;
  IPortListener& station_;
  const TPortSetup& setup_;
  std::string device_;
  TUsbIdentity usb_;
  TWirePort wire_;
  std::unique_ptr<TStore> store_;
  std::unique_ptr<TUi> ui_;
  std::unique_ptr<TMainFrm> frm_;
  std::unique_ptr<TTimerBinding> timer_;
  TPortTracker tracker_;
  FILE* log_ = nullptr;
  TWallTime last_rx_{};
  TWallTime last_try_{};
  bool held_ = false;
  bool resume_posted_ = false;
  bool retrying_ = false;  // a missing port's attempt: its log lines are kept only if it opens
  std::vector<std::string> retry_lines_;
  int uploads_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The folder name of a device: "/dev/ttyUSB0" gives "ttyUSB0", "/dev/pts/3"
// gives "pts-3", any other path its last part.
std::string PortFolderName(const std::string& device);

}  // namespace stb::app
