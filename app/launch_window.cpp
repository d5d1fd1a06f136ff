// Starting the window program from the command line: stbupgrade keeps no
// window library of its own, so "stbupgrade", "stbupgrade gui" and
// "stbupgrade demo --gui" hand over to stbupgrade-window beside it.
#include <cstdio>

#include "app/commands.h"

#if defined(_WIN32)

namespace stb::app {
int LaunchWindow(const Args&) {
  std::fprintf(stderr, "stbupgrade: the window is the program stbupgrade-window on this system\n");
  return 1;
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
