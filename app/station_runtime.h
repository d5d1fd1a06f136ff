// The event loop and the serial ports the station runs on, in one place:
// the command and the end-to-end tests take them from here.
#pragma once

#include <memory>

#include "app/station.h"
#include "platform/event_loop.h"

namespace stb::app {

class TStationRuntime {
 public:
  TStationRuntime();
  ~TStationRuntime();
  TStationRuntime(const TStationRuntime&) = delete;
  TStationRuntime& operator=(const TStationRuntime&) = delete;

  IEventLoop& Loop() { return *loop_; }
  // The system's serial ports on this loop, its port list and USB identities.
  TStationServices Services();

 private:
  std::unique_ptr<IEventLoop> loop_;
};

}  // namespace stb::app
