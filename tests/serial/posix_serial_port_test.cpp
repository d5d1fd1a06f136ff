// The POSIX serial backend on a real pseudo-terminal: line discipline,
// order, receive events, exclusive use, and a line that goes away while open.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/event_loop.h"
#include "platform/testing/pump.h"
#include "serial/posix/posix_serial_port.h"
#include "serial/posix/receive_clock.h"

namespace {

// The other end of the line: a pseudo-terminal master.
class PtyPeer {
 public:
  PtyPeer() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPeer() { Close(); }
  const std::string& Path() const { return path_; }
  void Close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void Write(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(master_, s.data() + off, s.size() - off);
      if (n > 0) off += static_cast<size_t>(n);
      else ::usleep(1000);
    }
  }
  // Reads what has arrived, running the loop so queued sends leave.
  std::string ReadFor(stb::IEventLoop& loop, size_t want, int max_ms = 20000) {
    std::string got;
    stb::testing::PumpUntil(
        loop,
        [&] {
          char buf[4096];
          const ssize_t n = ::read(master_, buf, sizeof buf);
          if (n > 0) got.append(buf, static_cast<size_t>(n));
          return got.size() >= want;
        },
        max_ms);
    return got;
  }
  int Fd() const { return master_; }

 private:
  int master_ = -1;
  std::string path_;
};

// One port on its own loop.
class PosixSerialPort : public ::testing::Test {
 protected:
  bool PumpUntil(const std::function<bool()>& done, int max_ms = 20000) {
    return stb::testing::PumpUntil(*loop, done, max_ms);
  }
  std::unique_ptr<stb::IEventLoop> loop = stb::CreateSystemEventLoop();
  stb::TPosixSerialPort port{*loop};
};

std::string EveryByteValue(int rounds) {
  std::string all;
  for (int r = 0; r < rounds; ++r)
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v));
  return all;
}

TEST_F(PosixSerialPort, EveryByteValuePassesUnchangedBothWays) {
  PtyPeer peer;
  ASSERT_FALSE(peer.Path().empty());
  port.SetDeviceName(peer.Path());
  port.OpenPort();
  ASSERT_TRUE(port.IsOpen());

  // PC to target: CR, LF, XON, XOFF and all others leave as they are, in
  // order, across several send calls.
  const std::string all = EveryByteValue(4);
  port.SendString(all.substr(0, 300));
  port.SendByte(0x11);
  port.SendByte(0x13);
  port.SendBytes(reinterpret_cast<const uint8_t*>(all.data()) + 300, static_cast<int32_t>(all.size() - 300));
  const std::string expected = all.substr(0, 300) + "\x11\x13" + all.substr(300);
  EXPECT_EQ(peer.ReadFor(*loop, expected.size()), expected);

  // Target to PC: delivered as receive events, nothing translated.
  std::string received;
  int events = 0;
  port.OnRxChar = [&](int32_t count) {
    ++events;
    EXPECT_GT(count, 0);
    std::string chunk;
    port.ReceiveAll(chunk);
    received += chunk;
  };
  peer.Write(all);
  EXPECT_TRUE(PumpUntil([&] { return received.size() >= all.size(); }));
  EXPECT_EQ(received, all);
  EXPECT_GT(events, 0);
}

TEST_F(PosixSerialPort, ReceiveBytesTakesAtMostWhatIsAskedAndNeverWaits) {
  PtyPeer peer;
  port.SetDeviceName(peer.Path());
  port.OpenPort();
  uint8_t buf[16];
  EXPECT_EQ(port.ReceiveBytes(buf, sizeof buf), 0);  // nothing queued: returns at once
  bool ready = false;
  port.OnRxChar = [&](int32_t) { ready = true; };
  peer.Write("0123456789");
  ASSERT_TRUE(PumpUntil([&] { return ready; }));
  std::string got;
  PumpUntil([&] {
    int32_t n = port.ReceiveBytes(buf, 4);
    EXPECT_LE(n, 4);
    got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    return got.size() >= 10;
  });
  EXPECT_EQ(got, "0123456789");
}

// Bytes a handler leaves queued stay ahead of those read later, whether the
// later ones fill the room behind them or need more than a read's worth.
TEST_F(PosixSerialPort, BytesLeftQueuedKeepTheirOrderAsMoreArrive) {
  PtyPeer peer;
  port.SetDeviceName(peer.Path());
  port.OpenPort();
  int32_t queued = 0;
  port.OnRxChar = [&](int32_t count) { queued = count; };
  peer.Write("0123456789");
  ASSERT_TRUE(PumpUntil([&] { return queued >= 10; }));
  uint8_t buf[3];
  ASSERT_EQ(port.ReceiveBytes(buf, 3), 3);
  const std::string more = EveryByteValue(24);  // 6144 bytes
  peer.Write(more);
  ASSERT_TRUE(PumpUntil([&] { return queued >= static_cast<int32_t>(7 + more.size()); }));
  std::string rest;
  port.ReceiveAll(rest);
  EXPECT_EQ(rest, "3456789" + more);
}

TEST_F(PosixSerialPort, ClosedPortSendsAndReadsNothing) {
  EXPECT_FALSE(port.IsOpen());
  port.SendString("abc");
  port.SendByte(0x1F);
  uint8_t buf[4];
  EXPECT_EQ(port.ReceiveBytes(buf, 4), 0);
  std::string s = "x";
  port.ReceiveAll(s);
  EXPECT_TRUE(s.empty());
}

// The line as the box needs it: raw 115200 8N1, nothing translated, no flow
// control, modem lines ignored. The pseudo-terminal's master reads the
// settings of the line the port opened.
TEST_F(PosixSerialPort, OpenSetsARaw115200Line) {
  PtyPeer peer;
  termios before{};
  ASSERT_EQ(::tcgetattr(peer.Fd(), &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);  // a fresh line is cooked
  port.SetDeviceName(peer.Path());
  port.OpenPort();
  termios tio{};
  ASSERT_EQ(::tcgetattr(peer.Fd(), &tio), 0);
  struct Flag {
    const char* name;
    tcflag_t field;
    tcflag_t bits;
    bool set;
  };
  const Flag flags[] = {
      {"ICANON", tio.c_lflag, ICANON, false}, {"ECHO", tio.c_lflag, ECHO, false},
      {"ISIG", tio.c_lflag, ISIG, false},     {"IEXTEN", tio.c_lflag, IEXTEN, false},
      {"ICRNL", tio.c_iflag, ICRNL, false},   {"INLCR", tio.c_iflag, INLCR, false},
      {"IGNCR", tio.c_iflag, IGNCR, false},   {"IXON", tio.c_iflag, IXON, false},
      {"IXOFF", tio.c_iflag, IXOFF, false},   {"ISTRIP", tio.c_iflag, ISTRIP, false},
      {"OPOST", tio.c_oflag, OPOST, false},   {"PARENB", tio.c_cflag, PARENB, false},
      {"CSTOPB", tio.c_cflag, CSTOPB, false}, {"CRTSCTS", tio.c_cflag, CRTSCTS, false},
      {"CLOCAL", tio.c_cflag, CLOCAL, true},  {"CREAD", tio.c_cflag, CREAD, true},
  };
  for (const Flag& f : flags) EXPECT_EQ((f.field & f.bits) != 0, f.set) << f.name;
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
}

TEST_F(PosixSerialPort, OpenFailureNamesTheDeviceAndTheSystemsReason) {
  struct Case {
    const char* device;
    int error;
  };
  for (const Case& c : {Case{"/dev/does-not-exist-stbupgrade", ENOENT}, Case{"/dev/null", ENOTTY}}) {
    port.SetDeviceName(c.device);
    try {
      port.OpenPort();
      ADD_FAILURE() << c.device << " opened";
    } catch (const stb::ESerialError& e) {
      const std::string text = e.what();
      const std::string start = std::string("Cannot open ") + c.device + ": " + std::strerror(c.error);
      EXPECT_EQ(text.substr(0, start.size()), start);
      EXPECT_EQ(e.SystemError(), c.error) << c.device;
      // A missing device: the ports that exist are named instead.
      if (c.error == ENOENT) {
        EXPECT_TRUE(text.find("; serial ports here: ") != std::string::npos ||
                    text.find("; no serial port was found") != std::string::npos)
            << text;
      }
    }
    EXPECT_FALSE(port.IsOpen());
  }
}

TEST_F(PosixSerialPort, OpenFailureRaisesAndDeviceNameIsFixedWhileOpen) {
  port.SetDeviceName("/dev/does-not-exist-stbupgrade");
  EXPECT_THROW(port.OpenPort(), stb::ESerialError);
  EXPECT_FALSE(port.IsOpen());

  PtyPeer peer;
  port.SetDeviceName(peer.Path());
  port.OpenPort();
  EXPECT_THROW(port.SetDeviceName("COM2"), stb::ESerialError);
  EXPECT_EQ(port.DeviceName(), peer.Path());
  port.ClosePort();
  port.SetDeviceName("COM2");
  EXPECT_EQ(port.DeviceName(), "COM2");
}

TEST_F(PosixSerialPort, SecondOpenOfTheSameDeviceFails) {
  PtyPeer peer;
  stb::TPosixSerialPort a(*loop), b(*loop);
  a.SetDeviceName(peer.Path());
  b.SetDeviceName(peer.Path());
  a.OpenPort();
  try {
    b.OpenPort();
    ADD_FAILURE() << "the second port opened";
  } catch (const stb::ESerialError& e) {
    EXPECT_EQ(e.SystemError(), EBUSY) << e.what();
    // The holder is named: here this very program, through the other port.
    const std::string self = "(pid " + std::to_string(::getpid()) + ")";
    EXPECT_NE(std::string(e.what()).find("Device or resource busy; in use by "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(self), std::string::npos) << e.what();
  }
  // Closed, the device is free again.
  a.ClosePort();
  EXPECT_NO_THROW(b.OpenPort());
}

// The line is exclusive to the port while it is open, also against programs
// that take no lock; the close gives it back even though another descriptor
// (here the box's own) keeps the line up.
TEST_F(PosixSerialPort, TheLineIsExclusiveWhileOpenAndFreeAfterTheClose) {
  PtyPeer peer;
  const int box = ::open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(box, 0);
  port.SetDeviceName(peer.Path());
  port.OpenPort();
  int exclusive = 0;
  ASSERT_EQ(::ioctl(box, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  port.ClosePort();
  ASSERT_EQ(::ioctl(box, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ::close(box);
}

// More than the line takes at once waits in the port's queue: the send
// returns at once, and everything arrives in order once the box reads.
TEST_F(PosixSerialPort, ABigSendWaitsForRoomAndArrivesWhole) {
  PtyPeer peer;
  port.SetDeviceName(peer.Path());
  port.OpenPort();
  std::string big;
  for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>(i * 7 + (i >> 8)));
  const auto start = std::chrono::steady_clock::now();
  port.SendString(big.substr(0, 100000));
  port.SendString(big.substr(100000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  PumpUntil([] { return false; }, 50);  // the box reads nothing yet
  const std::string got = peer.ReadFor(*loop, big.size());
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
}

// A send is written when it is made, not at the loop's next turn: a reply
// leaves while its handler still runs, and a handler that then opens a
// modal box holds nothing back.
TEST_F(PosixSerialPort, ASendLeavesAtOnceWithoutATurnOfTheLoop) {
  PtyPeer peer;
  port.SetDeviceName(peer.Path());
  port.OpenPort();
  port.SendString("now");
  pollfd p{peer.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char buf[16];
  const ssize_t n = ::read(peer.Fd(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), "now");
}

// The quiet time counts from the open, then from the last received byte,
// and never runs ahead of the time that has passed: the silence note relies
// on it not to come early. A closed port has none.
TEST_F(PosixSerialPort, QuietTimeCountsFromTheLastReceivedByteAndNeverRunsAhead) {
  using std::chrono::steady_clock;
  const auto passed_ms = [](steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - since).count();
  };
  PtyPeer peer;
  port.SetDeviceName(peer.Path());
  const auto before_open = steady_clock::now();
  port.OpenPort();
  PumpUntil([] { return false; }, 150);
  const int64_t since_open = port.QuietMilliseconds();
  EXPECT_GE(since_open, 100);
  EXPECT_LE(since_open, passed_ms(before_open));

  bool received = false;
  port.OnRxChar = [&](int32_t) { received = true; };
  const auto before_byte = steady_clock::now();
  peer.Write("x");
  ASSERT_TRUE(PumpUntil([&] { return received; }, 5000));
  EXPECT_LE(port.QuietMilliseconds(), passed_ms(before_byte)) << "counted from the byte";
  EXPECT_LT(port.QuietMilliseconds(), since_open);

  port.ClosePort();
  EXPECT_EQ(port.QuietMilliseconds(), 0);
}

// The quiet time from the stamp counter, whose rate is learnt from the
// coarse clock between the open and now. Whatever the coarse readings lag
// (less than a step each), it is never longer than the true quiet time and
// at most two steps shorter; a stamp the counter puts after now, or before
// the open, cannot make the silence note come early.
TEST(ReceiveClock, QuietTimeFromTheCounterIsALowerBoundWithinTwoSteps) {
  using stb::posix_serial::QuietFromTicks;
  constexpr uint64_t kHz = 2'900'000'000;  // ticks per second
  constexpr uint64_t kOpen = 5'000'000'000'000;
  constexpr int64_t kStep = 4;
  struct Case {
    const char* what;
    int64_t open_lag_ms, now_lag_ms;  // how far each coarse reading lags
    uint64_t last;                    // the last stamp
    int64_t true_quiet_ms;            // -1: must be 0
  };
  const uint64_t now = kOpen + 12 * kHz;  // 12 s after the open
  const Case cases[] = {
      {"exact readings", 0, 0, kOpen + 2 * kHz, 10'000},
      {"the open's reading lags", 3, 0, kOpen + 2 * kHz, 10'000},
      {"now's reading lags", 0, 3, kOpen + 2 * kHz, 10'000},
      {"no byte since the open", 2, 1, kOpen, 12'000},
      {"a byte just now", 1, 3, now - kHz / 1000, 1},
      {"a stamp after now (counters apart)", 0, 0, now + 5'000, -1},
      {"a stamp from before the open", 0, 0, kOpen - kHz, 12'000},
  };
  for (const Case& c : cases) {
    const int64_t open_ms = 1'000'000 - c.open_lag_ms, now_ms = 1'000'000 + 12'000 - c.now_lag_ms;
    const int64_t quiet = QuietFromTicks(kOpen, open_ms, c.last, now, now_ms, kStep);
    if (c.true_quiet_ms < 0) {
      EXPECT_EQ(quiet, 0) << c.what;
      continue;
    }
    EXPECT_LE(quiet, c.true_quiet_ms) << c.what;
    EXPECT_GE(quiet, std::max<int64_t>(0, c.true_quiet_ms - 2 * kStep)) << c.what;
  }
  // Without a counter the stamps are the coarse readings themselves.
  EXPECT_EQ(QuietFromTicks(1000, 1000, 4000, 14000, 14000, kStep), 10'000 - kStep);
  EXPECT_EQ(QuietFromTicks(1000, 1000, 1000, 1000, 1000, kStep), 0) << "asked at the open";
}

// The receive event follows the read at once, so its handler may let the
// port go (a station dropping a port) while the port is still reading: the
// port touches nothing of itself afterwards (the sanitizer build checks).
TEST_F(PosixSerialPort, AReceiveHandlerMayLetThePortGo) {
  PtyPeer peer;
  auto own = std::make_unique<stb::TPosixSerialPort>(*loop);
  own->SetDeviceName(peer.Path());
  own->OpenPort();
  std::string received;
  own->OnRxChar = [&](int32_t) {
    own->ReceiveAll(received);
    own.reset();
  };
  peer.Write("last");
  EXPECT_TRUE(PumpUntil([&] { return own == nullptr; }, 5000));
  EXPECT_EQ(received, "last");
  PumpUntil([] { return false; }, 200);  // anything left of the port runs now
}

// The last reply of a transfer is often sent just before the close.
TEST_F(PosixSerialPort, BytesSentJustBeforeTheCloseStillLeave) {
  PtyPeer peer;
  port.SetDeviceName(peer.Path());
  port.OpenPort();
  port.SendString("last words");
  port.ClosePort();
  EXPECT_EQ(peer.ReadFor(*loop, 10, 2000), "last words");
}

// A receive event's handler that opens a modal box (a loop of its own)
// still gets the events of the bytes that arrive meanwhile.
TEST_F(PosixSerialPort, AHandlerInANestedLoopStillGetsLaterReceiveEvents) {
  PtyPeer peer;
  port.SetDeviceName(peer.Path());
  port.OpenPort();
  std::string received;
  int depth = 0, deepest = 0;
  port.OnRxChar = [&](int32_t) {
    ++depth;
    deepest = std::max(deepest, depth);
    std::string chunk;
    port.ReceiveAll(chunk);
    received += chunk;
    if (received == "first") {
      peer.Write("second");
      EXPECT_TRUE(PumpUntil([&] { return received == "firstsecond"; }, 5000));
    }
    --depth;
  };
  peer.Write("first");
  EXPECT_TRUE(PumpUntil([&] { return received == "firstsecond" && depth == 0; }));
  EXPECT_EQ(deepest, 2);
}

TEST_F(PosixSerialPort, LineThatGoesAwayWhileOpenClosesThePortWithoutHanging) {
  auto peer = std::make_unique<PtyPeer>();
  const std::string path = peer->Path();
  // A descriptor of our own keeps the line's number taken after the pull, so
  // that no other test running meanwhile gets a new line under the same name.
  const int holder = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  port.SetDeviceName(path);
  port.OpenPort();
  int errors = 0;
  port.OnError = [&](int32_t e) {
    EXPECT_EQ(e, stb::kSerialDeviceGone);
    ++errors;
  };
  port.OnRxChar = [&](int32_t) {
    std::string s;
    port.ReceiveAll(s);
  };
  peer->Write("hello\n");
  peer.reset();  // the adapter is pulled
  // Sends into the dead line neither block nor crash.
  for (int i = 0; i < 50; ++i) port.SendByte(0x1F);
  EXPECT_TRUE(PumpUntil([&] { return !port.IsOpen(); }));
  EXPECT_GT(errors, 0);
  // The next open reports its failure.
  EXPECT_THROW(port.OpenPort(), stb::ESerialError);
  EXPECT_FALSE(port.IsOpen());
  ::close(holder);
}

// Pulled while nothing is being sent (polling stopped, the box silent): the
// failing reads alone close the port, and the event loop does not spin on
// them.
TEST_F(PosixSerialPort, LineThatGoesAwayWhileIdleClosesThePort) {
  auto peer = std::make_unique<PtyPeer>();
  port.SetDeviceName(peer->Path());
  port.OpenPort();
  int errors = 0;
  port.OnError = [&](int32_t e) {
    EXPECT_EQ(e, stb::kSerialDeviceGone);
    ++errors;
  };
  peer.reset();
  EXPECT_TRUE(PumpUntil([&] { return !port.IsOpen(); }));
  const int after_close = errors;
  EXPECT_FALSE(PumpUntil([] { return false; }, 200));
  EXPECT_EQ(errors, after_close);
  EXPECT_LT(errors, 100);
}

// A close that the loss of one opening asked for leaves a later opening of
// another device alone: here the port moves on as soon as the loss is
// reported, before the close that the loss asked for has run.
TEST_F(PosixSerialPort, ALateCloseLeavesTheNextOpeningAlone) {
  auto first = std::make_unique<PtyPeer>();
  PtyPeer second;
  port.SetDeviceName(first->Path());
  port.OpenPort();
  bool moved = false;
  port.OnError = [&](int32_t) {
    if (moved) return;
    moved = true;
    port.ClosePort();
    port.SetDeviceName(second.Path());
    port.OpenPort();
  };
  first.reset();
  ASSERT_TRUE(PumpUntil([&] { return moved; }));
  EXPECT_FALSE(PumpUntil([&] { return !port.IsOpen(); }, 300));
  EXPECT_EQ(port.DeviceName(), second.Path());
}

}  // namespace
