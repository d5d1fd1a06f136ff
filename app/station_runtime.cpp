#include "app/station_runtime.h"

#include "app/station_system.h"
#include "serial/port_list.h"

namespace stb::app {

TStationRuntime::TStationRuntime() : loop_(CreateSystemEventLoop()) {}

TStationRuntime::~TStationRuntime() = default;

TStationServices TStationRuntime::Services() {
  TStationServices s;
  s.make_port = [this] { return CreateSystemSerialPort(*loop_); };
  s.list_ports = [] { return SystemPortNames(); };
  s.usb_identity = UsbIdentityOf;
  return s;
}

}  // namespace stb::app
