// Starting the window program from the command line: stbupgrade keeps no
// window library of its own, so "stbupgrade", "stbupgrade gui" and
// "stbupgrade demo --gui" hand over to stbupgrade-window beside it.
#include <cstdio>

#include "app/commands.h"

#if defined(_WIN32)

#include <windows.h>

#include <string>

namespace stb::app {

// On Windows the window program is started beside this one and left to run:
// a window program has no console to hand this one's over to.
int LaunchWindow(const Args& args) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring program(self, n);
  program.erase(program.find_last_of(L"\\/") + 1);
  program += L"stbupgrade-window.exe";
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& a : args) line += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "stbupgrade: cannot start the window program stbupgrade-window.exe (error %lu)\n",
                 ::GetLastError());
    return 1;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return 0;
}

}  // namespace stb::app

#else

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace stb::app {

namespace {
constexpr const char* kWindowProgram = "stbupgrade-window";

// The folder of the running executable; empty when the system does not say.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}
}  // namespace

int LaunchWindow(const Args& args) {
  const std::string folder = ProgramFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "stbupgrade: cannot find the folder of this program to start %s from\n", kWindowProgram);
    return 1;
  }
  std::string program = folder + "/" + kWindowProgram;
  std::vector<std::string> words(args);
  std::vector<char*> argv{program.data()};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(program.c_str(), argv.data());
  const int error = errno;
  if (error == ENOENT) {
    std::fprintf(stderr,
                 "stbupgrade: the window program %s is missing (this build has no window);\n"
                 "use 'stbupgrade run' in a terminal\n",
                 program.c_str());
  } else {
    std::fprintf(stderr, "stbupgrade: cannot start the window program %s: %s\n", program.c_str(),
                 std::strerror(error));
  }
  return 1;
}

}  // namespace stb::app

#endif
