// stbupgrade-window.exe: the upgrade tool's window on Windows, a program of
// the GUI subsystem (no console window opens with it).
//
//   stbupgrade-window.exe [--screenshot FILE]
//
// The settings come from the registry. With --screenshot the window saves a
// picture of itself as FILE (PNG) once a transfer has ended, and closes.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/win/win_pictures.h"
#include "app/win/win_text.h"
#include "app/win/win_ui_services.h"
#include "app/win/win_window.h"
#include "main/main_window.h"
#include "platform/settings_store.h"
#include "serial/port_list.h"
#include "serial/serial_port.h"

namespace {

constexpr wchar_t kUsage[] =
    L"usage: stbupgrade-window.exe [--screenshot FILE]\n\n"
    L"Opens the upgrade tool's window. The settings (last file, port) are kept in the\n"
    L"registry. With --screenshot the window is saved as FILE (PNG) once a transfer\n"
    L"has ended, and closed.";

std::vector<std::wstring> Arguments() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::wstring> args(argv + 1, argv + argc);
  ::LocalFree(argv);
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace stb;
  using namespace stb::app;
  std::wstring screenshot;
  const std::vector<std::wstring> args = Arguments();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == L"--screenshot" && i + 1 < args.size()) {
      screenshot = args[++i];
    } else {
      ::MessageBoxW(nullptr, kUsage, L"stbupgrade", args[i] == L"--help" ? MB_OK : MB_OK | MB_ICONERROR);
      return args[i] == L"--help" ? 0 : 2;
    }
  }
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the pictures' imaging component

  const std::unique_ptr<TWinEventLoop> loop = CreateWinEventLoop();
  const std::unique_ptr<ISettingsStore> store = CreateSystemSettingsStore();
  const std::unique_ptr<ISerialPort> port = CreateSystemSerialPort(*loop);
  TWinUiServices ui;
  TMainFrm frm(*port, ui, *store);
  frm.cbPort.SetItems(PortListEntries(SystemPortNames()));

  TWinMainWindow window(frm, *loop);
  ui.SetWindow(window.Handle());
  window.OnClosed = [&] { loop->Quit(0); };
  int status = 0;
  if (!screenshot.empty()) {
    frm.OnTransferEnd = [&](const TTransferEnd& end) {
      // After the handler has returned and the window shows its end.
      loop->Post([&, done = end.Done()] {
        if (!SaveWindowPicture(window.Handle(), screenshot)) status = 1;
        if (!done) status = 1;
        ::SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
      });
    };
  }
  window.Create();
  const int quit = loop->Run();
  ::CoUninitialize();
  return status != 0 ? status : quit;
}
