// Opening a serial device on POSIX: exclusive use, raw line settings, modem
// lines and the driver's low-latency mode.
#include "serial/posix/line_setup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace stb::posix_serial {

// Being non-blocking, neither the open nor later reads and writes wait on the device. O_CLOEXEC
// keeps the descriptor out of programs started from this one.
int OpenDevice(const char* path) { return ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

// If the terminal's exclusive mode then fails, the lock stays held until the descriptor is closed.
int TakeExclusive(int fd) {
  // A lock held elsewhere is a busy device, whatever flock calls it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
  if (::ioctl(fd, TIOCEXCL) != 0) return errno;
  return 0;
}

void ReleaseExclusive(int fd) { ::ioctl(fd, TIOCNXCL); }

// VMIN 1 and VTIME 0 make a blocking read wait for one byte with no timer. On this non-blocking
// descriptor, a read with nothing waiting returns at once.
int SetRawLine(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return errno;
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0) return errno;
  // TCSANOW applies the settings without waiting for queued output.
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return errno;
  return 0;
}

void LowerModemLines(int fd) {
  // The ioctl's result is not checked, so a failure passes silently.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &lines);
}

#if defined(__linux__)
void RequestLowLatency(int fd) {
  serial_struct s{};
  // A driver that cannot report its flags is left as it is, and one already in low-latency mode is
  // not written to.
  if (::ioctl(fd, TIOCGSERIAL, &s) != 0) return;
  if (s.flags & ASYNC_LOW_LATENCY) return;
  s.flags |= ASYNC_LOW_LATENCY;
  ::ioctl(fd, TIOCSSERIAL, &s);
}
#else
// On other systems there is no such request, and the call does nothing.
void RequestLowLatency(int) {}
#endif

}  // namespace stb::posix_serial
