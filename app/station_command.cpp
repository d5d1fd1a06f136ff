// "station": many ports, one box after another on each, in one process.
#include <cstdio>

#include "app/commands.h"

#if defined(_WIN32)

namespace stb::app {
int RunStation(const Args&) {
  std::fprintf(stderr, "stbupgrade station: not available on this system yet\n");
  return 2;
}
}  // namespace stb::app

#else

#include "app/station.h"
#include "app/station_runtime.h"
#include "platform/console_events.h"

namespace stb::app {

int RunStation(const Args& args) {
  TStationOptions o;
  std::string error;
  bool help = false;
  // A bad command line gives 2; help goes to stdout and gives 0.
  if (!ParseStationOptions(args, o, error, help)) {
    std::fprintf(stderr, "stbupgrade station: %s (see stbupgrade station --help)\n", error.c_str());
    return 2;
  }
  if (help) {
    std::fputs(kStationHelp, stdout);
    return 0;
  }
  TStationRuntime runtime;
  IEventLoop& loop = runtime.Loop();
  TPlainOutput plain(stdout);
  TTerminalOutput view(stdout, TerminalWidth);
  // The live view is used only when stdout is a terminal; a pipe or file gets plain lines.
  IStationOutput& output = IsTerminal(stdout) ? static_cast<IStationOutput&>(view) : plain;

  TStation station(loop, o, runtime.Services(), output);
  TConsoleEvents console(loop);
  // Stop requests are watched before Start, so an interrupt during the run reaches the station's
  // two-step Interrupt.
  console.WatchStopRequests([&] { station.Interrupt(); });
  if (!station.Start(error)) {
    std::fprintf(stderr, "stbupgrade station: %s\n", error.c_str());
    return 1;
  }
  // The loop runs until End quits it, and its status becomes the command's exit status.
  return loop.Run();
}

}  // namespace stb::app

#endif
