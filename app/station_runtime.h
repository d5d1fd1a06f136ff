// The event loop and the serial ports the station runs on in this build,
// in one place: the command and the end-to-end tests take them from here.
#pragma once

#include <memory>

#include "app/station.h"
#include "platform/event_loop.h"

namespace stb::app {

class TStationRuntime {
 public:
  TStationRuntime(int& argc, char** argv);
  ~TStationRuntime();
  TStationRuntime(const TStationRuntime&) = delete;
  TStationRuntime& operator=(const TStationRuntime&) = delete;

  IEventLoop& Loop();
  // Real serial ports, the system's port list and USB identities.
  TStationServices Services();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace stb::app
