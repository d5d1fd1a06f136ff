// Today the station runs on Qt's loop with the QSerialPort backend.
#include "app/station_runtime.h"

#include <QCoreApplication>

#include "app/station_qt_loop.h"
#include "app/station_system.h"
#include "serial/qt/qt_serial_port.h"

namespace stb::app {

struct TStationRuntime::Impl {
  Impl(int& argc, char** argv) : app(argc, argv) {}
  QCoreApplication app;
  TQtEventLoop loop;
};

TStationRuntime::TStationRuntime(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {}

TStationRuntime::~TStationRuntime() = default;

IEventLoop& TStationRuntime::Loop() { return impl_->loop; }

TStationServices TStationRuntime::Services() {
  TStationServices s;
  s.make_port = [] { return std::make_unique<QtSerialPort>(); };
  s.list_ports = [] { return QtSerialPort::SystemPorts(); };
  s.usb_identity = UsbIdentityOf;
  return s;
}

}  // namespace stb::app
