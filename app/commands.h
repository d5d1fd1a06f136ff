// The subcommands of stbupgrade. Each returns the process exit status.
#pragma once

#include <string>
#include <vector>

namespace stb::app {

using Args = std::vector<std::string>;

int RunInfo(const Args& args);
int RunUnpack(const Args& args);
int RunTerminal(const Args& args);
int RunDemo(const Args& args);
int RunSim(const Args& args);
int RunStation(const Args& args);
int RunPorts(const Args& args);
// Starts the window program, stbupgrade-window from the folder of this
// program, in place of this process with the given arguments. Returns only
// when it cannot, with the exit status, having said why.
int LaunchWindow(const Args& args);

// The window program's commands (app/gui_command.cpp).
int RunGui(int argc, char** argv, const Args& args);
int RunWindowDemo(int argc, char** argv, const Args& args);

}  // namespace stb::app
