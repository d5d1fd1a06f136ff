// stbupgrade: firmware upgrade tool for set-top boxes. This program is the
// command line; the window is a program of its own that it starts.
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "main/main_window.h"

namespace {
// Written to stdout for help and to stderr after an unknown command.
void Usage(FILE* to) {
  std::fprintf(to,
               "usage: stbupgrade [gui]              open the window (the program stbupgrade-window)\n"
               "       stbupgrade run [options]      the window's work in a terminal (run --help)\n"
               "       stbupgrade station [options]  serve many ports, one box after another (station --help)\n"
               "       stbupgrade demo [--gui]       upgrade a simulated set-top box\n"
               "       stbupgrade sim [options]      simulated set-top box on a pseudo-terminal (sim --help)\n"
               "       stbupgrade info FILE          header fields and blocks of an image or packed file\n"
               "       stbupgrade unpack FILE.zdf OUT  decode a packed database file\n"
               "       stbupgrade ports              the serial ports of this system\n"
               "       stbupgrade --version          the program's version\n");
}
}  // namespace

int main(int argc, char** argv) {
  using namespace stb::app;
  Args args(argv + 1, argv + argc);
  // With no argument at all the window opens, as with "gui". The command word is removed before
  // the rest is handed to the subcommand.
  const std::string cmd = args.empty() ? "gui" : args[0];
  Args rest = args.empty() ? Args{} : Args(args.begin() + 1, args.end());
  if (cmd == "gui") return LaunchWindow(rest);
  if (cmd == "run") return RunTerminal(rest);
  if (cmd == "station") return RunStation(rest);
  if (cmd == "demo") return RunDemo(rest);
  if (cmd == "sim") return RunSim(rest);
  if (cmd == "info") return RunInfo(rest);
  if (cmd == "unpack") return RunUnpack(rest);
  if (cmd == "ports") return RunPorts(rest);
  // The version is checked only after all command words, so it works only as the first argument.
  if (cmd == "--version" || cmd == "-V") {
    std::printf("stbupgrade %s %s\n", STB_PROGRAM_VERSION, stb::kVersionText);
    return 0;
  }
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    Usage(stdout);
    return 0;
  }
  // An unknown command exits with 2, the status the subcommands also give for bad usage.
  std::fprintf(stderr, "stbupgrade: unknown command '%s'\n", cmd.c_str());
  Usage(stderr);
  return 2;
}
