#include "serial/qt/qt_serial_port.h"

#include <QSerialPortInfo>
#include <QTimer>

#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/open_failure.h"

namespace stb {

namespace {
constexpr int kDrainMilliseconds = 1000;

// The system's error number behind QSerialPort's error of a failed open. It
// reports a busy device (held, or locked by another program) as a permission
// error; the device's own permissions tell them apart.
int SystemError(QSerialPort::SerialPortError error, const std::string& path) {
  switch (error) {
    case QSerialPort::DeviceNotFoundError:
      return ENOENT;
    case QSerialPort::PermissionError:
      return ::access(path.c_str(), R_OK | W_OK) == 0 ? EBUSY : EACCES;
    default:
      return ::access(path.c_str(), F_OK) == 0 ? EIO : ENOENT;
  }
}
}  // namespace

QtSerialPort::QtSerialPort(QObject* parent) : QObject(parent) {
  // Receive events reach the program from the event loop, not from inside
  // QSerialPort's notification: a handler may open a modal box (the end of a
  // database upload, an error report), and QSerialPort does not raise
  // readyRead again while one is still being handled, so the line would
  // stand still until the box is closed.
  connect(&port_, &QSerialPort::readyRead, this, &QtSerialPort::OnReadyRead, Qt::QueuedConnection);
  connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::OnErrorOccurred);
}

QtSerialPort::~QtSerialPort() {
  OnRxChar = nullptr;
  OnError = nullptr;
  ClosePort();
}

void QtSerialPort::OpenPort() {
  if (port_.isOpen()) return;
  const std::string path = SystemDeviceForPort(DeviceName());
  port_.setPortName(QString::fromStdString(path));
  ++opening_;
  if (!port_.open(QIODevice::ReadWrite)) {
    const int error = SystemError(port_.error(), path);
    port_.clearError();
    const std::string named = path == DeviceName() ? path : DeviceName() + " (" + path + ")";
    throw ESerialError("Cannot open " + named + ": " + DescribePortOpenFailure(path, error, SystemPorts()));
  }
  // Line settings. A pseudo-terminal has no modem lines, so failing to set
  // DTR and RTS is not an error of the open.
  configuring_ = true;
  port_.setBaudRate(QSerialPort::Baud115200);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);
  port_.setDataTerminalReady(false);
  port_.setRequestToSend(false);
  port_.clearError();
  configuring_ = false;
}

void QtSerialPort::ClosePort() {
  if (!port_.isOpen()) return;
  // What was queued leaves before the port closes: the last reply of a
  // transfer is often sent just before. A line that takes nothing more
  // (a pulled adapter) ends the wait.
  while (port_.bytesToWrite() > 0 && port_.waitForBytesWritten(kDrainMilliseconds)) {
  }
  port_.close();
}

bool QtSerialPort::IsOpen() const { return port_.isOpen(); }

void QtSerialPort::SendString(const std::string& s) {
  if (port_.isOpen() && !s.empty()) port_.write(s.data(), static_cast<qint64>(s.size()));
}

void QtSerialPort::SendByte(uint8_t b) {
  const char c = static_cast<char>(b);
  if (port_.isOpen()) port_.write(&c, 1);
}

void QtSerialPort::SendBytes(const uint8_t* p, int32_t n) {
  if (port_.isOpen() && n > 0) port_.write(reinterpret_cast<const char*>(p), n);
}

int32_t QtSerialPort::ReceiveBytes(uint8_t* p, int32_t n) {
  if (!port_.isOpen() || n <= 0) return 0;
  const qint64 got = port_.read(reinterpret_cast<char*>(p), n);
  return got < 0 ? 0 : static_cast<int32_t>(got);
}

void QtSerialPort::ReceiveAll(std::string& s) {
  s.clear();
  if (!port_.isOpen()) return;
  const QByteArray all = port_.readAll();
  s.assign(all.constData(), static_cast<size_t>(all.size()));
}

std::vector<std::string> QtSerialPort::SystemPorts() {
  std::vector<std::string> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    ports.push_back(info.systemLocation().toStdString());
  return ports;
}

void QtSerialPort::OnReadyRead() {
  const qint64 n = port_.bytesAvailable();
  if (n > 0 && OnRxChar) OnRxChar(static_cast<int32_t>(n));
}

void QtSerialPort::OnErrorOccurred(QSerialPort::SerialPortError error) {
  if (error == QSerialPort::NoError || configuring_) return;
  if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
    // The device went away (adapter unplugged, other end closed): reads fail
    // or see the end of the line, and would do so at every turn of the event
    // loop. The port reports closed; the next open attempt reports its own
    // failure. Closed from the event loop, not from inside the notifier that
    // saw the error, and only if it is still the same opening.
    const uint64_t opening = opening_;
    QTimer::singleShot(0, this, [this, opening] {
      if (opening != opening_) return;
      if (port_.isOpen()) port_.close();
      port_.clearError();
    });
    if (OnError) OnError(static_cast<int32_t>(error));
    return;
  }
  if (OnError) OnError(static_cast<int32_t>(error));
  port_.clearError();
}

}  // namespace stb
