// stbupgrade-window: the upgrade tool's window on Qt Widgets. The command
// line, stbupgrade, starts it for "stbupgrade", "gui" and "demo --gui".
#include <string>

#include "app/commands.h"

int main(int argc, char** argv) {
  using namespace stb::app;
  Args args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "demo") return RunWindowDemo(argc, argv, Args(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "gui") args.erase(args.begin());
  return RunGui(argc, argv, args);
}
