// The system's own message box keeps the line running: while one is open
// (MessageBox runs a modal loop of its own), the window's poll timer still
// ticks, and a database upload goes on to its last frame, whose handling
// opens the "DB upload finished !" box on top. The test plays the box on
// COM2, joined to the window's COM1 by a null-modem line; under wine the
// boxes need a display (tests/win/null_modem.sh --display).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/win/win_ui_services.h"
#include "main/main_window.h"
#include "platform/testing/fakes.h"
#include "platform/win/win_event_loop.h"
#include "serial/win/win_serial_port.h"

namespace stb {
namespace {

std::string Frame(const std::string& data) {
  uint8_t sum = 0;
  for (char c : data) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return data + static_cast<char>(sum);
}

std::string BlockData(int n) { return std::string(1024, static_cast<char>('A' + n % 26)); }

// The open message boxes of this thread.
std::vector<HWND> OpenBoxes() {
  std::vector<HWND> boxes;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM p) {
        wchar_t cls[16] = L"";
        ::GetClassNameW(w, cls, 16);
        if (std::wstring(cls) == L"#32770" && ::IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&boxes));
  return boxes;
}

TEST(ModalBox, TicksAndTheUploadsLastFrameArriveWhileABoxIsOpen) {
  if (std::getenv("STB_TEST_NULL_MODEM") == nullptr || std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "needs COM1 and COM2 joined and a display (run by tests/win/null_modem.sh --display)";
  auto loop = CreateWinEventLoop();
  TWinSerialPort port(*loop), box(*loop);
  app::TWinUiServices ui;
  testing::MemorySettingsStore store;
  store.keys[kSettingsKey] = {{"FileName", ""}, {"ComPort", "COM1"}, {"PortIndex", "0"}};
  TMainFrm frm(port, ui, store);
  TTimerBinding timer(*loop, frm.Timer1);
  char folder[MAX_PATH];
  ::GetTempPathA(MAX_PATH, folder);
  ::SetCurrentDirectoryA(folder);  // where "~temp_db.zdf" goes

  // The box: counts the poll bytes, answers each request with its frame.
  box.SetDeviceName("COM2");
  box.OpenPort();
  bool hold_open = false, ticks_counted = false;
  int polls_while_open = 0, frames_sent = 0;
  std::string line;
  box.OnRxChar = [&](int32_t) {
    std::string bytes;
    box.ReceiveAll(bytes);
    for (char c : bytes) {
      if (c == 0x1F) {
        if (hold_open) ++polls_while_open;
        continue;
      }
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.rfind("REQUEST_1024DOWN:", 0) == 0) {
        box.SendString(Frame(BlockData(std::atoi(line.c_str() + 17))));
        ++frames_sent;
      } else if (line == "REQUEST_E2PROM") {
        box.SendString(Frame(std::string(1024, '\x5A')));  // the last frame
        ++frames_sent;
      }
      line.clear();
    }
    if (hold_open && polls_while_open >= 2 && !ticks_counted) {
      ticks_counted = true;
      box.SendString("ack\n");  // the upload starts while the box is open
    }
  };

  bool finished_while_open = false;
  // Looks at the boxes from inside their modal loops: once the upload has
  // ended, the boxes are closed.
  loop->StartTimer(50, true, [&] {
    if (!frm.FDbFinished) return;
    finished_while_open = finished_while_open || hold_open;
    for (HWND w : OpenBoxes()) ::PostMessageW(w, WM_COMMAND, IDOK, 0);
  });
  loop->StartTimer(60000, false, [&] { loop->Quit(1); });

  frm.Create();
  frm.Guard([&] { frm.rdDbtoPCClick(); });
  frm.Guard([&] { frm.SpeedButton1Click(); });  // opens COM1 and polls
  ASSERT_TRUE(port.IsOpen()) << frm.Memo2.Lines().back();
  loop->Post([&] {
    hold_open = true;
    ui.ShowMessage("Serial Port Open Error");  // a box from a handler, as the window shows them
    hold_open = false;
    loop->Quit(0);
  });
  EXPECT_EQ(loop->Run(), 0);
  EXPECT_GE(polls_while_open, 2);
  EXPECT_EQ(frames_sent, 193);  // 192 blocks of the database area and the EEPROM frame
  EXPECT_TRUE(finished_while_open);
  bool stored = false;
  for (const std::string& l : frm.Memo2.Lines()) stored = stored || l == "DB saved on";
  EXPECT_TRUE(stored);
  frm.Close();
  ::DeleteFileA((std::string(folder) + "~temp_db.zdf").c_str());
}

}  // namespace
}  // namespace stb
