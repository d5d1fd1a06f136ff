// The Win32 serial backend on two COM ports joined by a null-modem line (the
// test script maps COM1 and COM2 to the two ends of a linked pseudo-terminal
// pair under wine): every byte value both ways, order, receive events on the
// loop thread, nothing while closed, the open error, and the port listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/win/win_event_loop.h"
#include "serial/port_list.h"
#include "serial/win/win_serial_port.h"

namespace stb {
namespace {

class WinSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("STB_TEST_NULL_MODEM") == nullptr)
      GTEST_SKIP() << "needs COM1 and COM2 joined by a null-modem line (run by tests/win/run_wine_tests.sh)";
    loop = CreateWinEventLoop();
    a = std::make_unique<TWinSerialPort>(*loop);
    b = std::make_unique<TWinSerialPort>(*loop);
    a->SetDeviceName("COM1");
    b->SetDeviceName("COM2");
    for (auto* p : {a.get(), b.get()}) {
      std::string* got = p == a.get() ? &got_a : &got_b;
      p->OnRxChar = [this, p, got](int32_t count) {
        EXPECT_EQ(std::this_thread::get_id(), loop_thread);
        EXPECT_GT(count, 0);
        ++events;
        std::string s;
        p->ReceiveAll(s);
        EXPECT_EQ(static_cast<int32_t>(s.size()), count);
        *got += s;
      };
    }
  }
  // Runs the loop until done() holds; false after max_ms.
  bool PumpUntil(const std::function<bool()>& done, int max_ms = 10000) {
    bool ok = false;
    const auto check = loop->StartTimer(1, true, [&] {
      if (done()) {
        ok = true;
        loop->Quit(0);
      }
    });
    const auto limit = loop->StartTimer(max_ms, false, [&] { loop->Quit(1); });
    loop->Run();
    loop->StopTimer(check);
    loop->StopTimer(limit);
    return ok;
  }

  const std::thread::id loop_thread = std::this_thread::get_id();
  std::unique_ptr<TWinEventLoop> loop;
  std::unique_ptr<TWinSerialPort> a, b;
  std::string got_a, got_b;
  int events = 0;
};

TEST_F(WinSerialPortTest, EveryByteValueGoesBothWaysInOrder) {
  a->OpenPort();
  b->OpenPort();
  ASSERT_TRUE(a->IsOpen() && b->IsOpen());
  std::string all;
  for (int round = 0; round < 40; ++round)
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v ^ round));
  // Sends in pieces of every kind, as the window makes them.
  for (size_t i = 0; i < all.size();) {
    const size_t n = std::min<size_t>(all.size() - i, 1 + i % 1031);
    if (n == 1) {
      a->SendByte(static_cast<uint8_t>(all[i]));
    } else if (i % 2) {
      a->SendString(all.substr(i, n));
    } else {
      a->SendBytes(reinterpret_cast<const uint8_t*>(all.data() + i), static_cast<int32_t>(n));
    }
    i += n;
  }
  b->SendString(all);
  ASSERT_TRUE(PumpUntil([&] { return got_a.size() >= all.size() && got_b.size() >= all.size(); }))
      << got_a.size() << " and " << got_b.size() << " of " << all.size() << " bytes";
  EXPECT_EQ(got_b, all);
  EXPECT_EQ(got_a, all);
  EXPECT_GT(events, 1);
}

TEST_F(WinSerialPortTest, ReadsNeverWaitAndNothingHappensWhileClosed) {
  uint8_t buf[8];
  std::string s = "left over";
  EXPECT_EQ(a->ReceiveBytes(buf, sizeof buf), 0);
  a->ReceiveAll(s);
  EXPECT_EQ(s, "");
  a->SendString("dropped");  // closed: nothing is sent, nothing raised
  a->ClosePort();
  b->OpenPort();
  a->OpenPort();
  EXPECT_EQ(a->ReceiveBytes(buf, sizeof buf), 0);  // open, nothing queued
  a->SendString("kept");
  ASSERT_TRUE(PumpUntil([&] { return got_b.size() >= 4; }));
  EXPECT_EQ(got_b, "kept");
  // Partial reads take the queue from the front.
  b->OnRxChar = nullptr;
  a->SendString("0123456789");
  ASSERT_TRUE(PumpUntil([&] {
    return b->ReceiveBytes(buf, 3) == 3;
  }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "012");
  // The name changes only while the port is closed.
  EXPECT_THROW(a->SetDeviceName("COM3"), ESerialError);
  a->ClosePort();
  EXPECT_FALSE(a->IsOpen());
  a->SetDeviceName("COM3");
}

// The quiet time counts from the open, then from the last received byte,
// and never runs ahead of the time that has passed: the silence note relies
// on it not to come early. A closed port has none.
TEST_F(WinSerialPortTest, QuietTimeCountsFromTheLastReceivedByteAndNeverRunsAhead) {
  using std::chrono::steady_clock;
  const auto passed_ms = [](steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - since).count();
  };
  EXPECT_EQ(b->QuietMilliseconds(), 0);
  a->OpenPort();
  const auto before_open = steady_clock::now();
  b->OpenPort();
  PumpUntil([] { return false; }, 300);
  const int64_t since_open = b->QuietMilliseconds();
  EXPECT_GE(since_open, 200);
  EXPECT_LE(since_open, passed_ms(before_open));

  const auto before_byte = steady_clock::now();
  a->SendString("x");
  ASSERT_TRUE(PumpUntil([&] { return got_b == "x"; }));
  EXPECT_LE(b->QuietMilliseconds(), passed_ms(before_byte)) << "counted from the byte";
  EXPECT_LT(b->QuietMilliseconds(), since_open);
  b->ClosePort();
  EXPECT_EQ(b->QuietMilliseconds(), 0);
}

TEST_F(WinSerialPortTest, AClosedPortDeliversNothingMore) {
  a->OpenPort();
  b->OpenPort();
  b->SendString("before");
  ASSERT_TRUE(PumpUntil([&] { return got_a == "before"; }));
  a->ClosePort();
  b->SendString("after");
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(got_a, "before");
  // Reopened, it goes on with what arrives from then on (after what the
  // device kept meanwhile, as a real port's driver does).
  a->OpenPort();
  b->SendString("again");
  const auto ends_again = [&] { return got_a.size() >= 11 && got_a.compare(got_a.size() - 5, 5, "again") == 0; };
  ASSERT_TRUE(PumpUntil(ends_again)) << got_a;
  EXPECT_TRUE(got_a == "beforeagain" || got_a == "beforeafteragain") << got_a;
}

TEST_F(WinSerialPortTest, APortThatDoesNotOpenNamesItselfAndTheSystemsReason) {
  a->SetDeviceName("COM9");
  try {
    a->OpenPort();
    FAIL() << "COM9 opened";
  } catch (const ESerialError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Cannot open COM9: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Cannot open COM9: ").size()) << text;
  }
  EXPECT_FALSE(a->IsOpen());
}

TEST(WinPortList, ListsTheMappedPortsInNumberOrder) {
  if (std::getenv("STB_TEST_NULL_MODEM") == nullptr) GTEST_SKIP() << "needs the mapped COM ports";
  std::vector<std::string> names;
  for (const TPortInfo& p : ListSystemPorts()) {
    names.push_back(p.device);
    EXPECT_FALSE(p.description.empty()) << p.device;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "COM1"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "COM2"), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  }));
}

TEST(WinDevicePath, ComNamesGetTheDevicePrefix) {
  EXPECT_EQ(WinDevicePath("COM1"), "\\\\.\\COM1");
  EXPECT_EQ(WinDevicePath("COM12"), "\\\\.\\COM12");
  EXPECT_EQ(WinDevicePath("\\\\.\\COM3"), "\\\\.\\COM3");
}

}  // namespace
}  // namespace stb
