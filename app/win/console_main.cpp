// stbupgrade.exe: the command line on Windows, a console program. The window
// is stbupgrade-window.exe beside it: a program of the GUI subsystem has no
// console for this program's output and Ctrl+C, and a console program would
// open a console window beside the window.
#include <cstdio>
#include <string>

#include "app/commands.h"

namespace {
void Usage(FILE* to) {
  std::fprintf(to,
               "usage: stbupgrade run [options]      the window's work in the console (run --help)\n"
               "       stbupgrade info FILE          header fields and blocks of an image or packed file\n"
               "       stbupgrade unpack FILE.zdf OUT  decode a packed database file\n"
               "The window is stbupgrade-window.exe.\n");
}
}  // namespace

int main(int argc, char** argv) {
  using namespace stb::app;
  const Args args(argv + 1, argv + argc);
  if (args.empty()) {
    Usage(stderr);
    return 2;
  }
  const Args rest(args.begin() + 1, args.end());
  if (args[0] == "run") return RunTerminal(argc, argv, rest);
  if (args[0] == "info") return RunInfo(rest);
  if (args[0] == "unpack") return RunUnpack(rest);
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    Usage(stdout);
    return 0;
  }
  std::fprintf(stderr, "stbupgrade: unknown command '%s'\n", args[0].c_str());
  Usage(stderr);
  return 2;
}
