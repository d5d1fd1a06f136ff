// The demo's sample image and simulated target, shared by the terminal and
// the window demo.
#pragma once

#include <string>
#include <vector>

#include "sim/sim_target.h"

namespace stb::app {

struct DemoSetup {
  std::string folder;       // a fresh folder for the image and the settings
  std::string image_path;
  std::vector<uint8_t> payload;
  sim::TSimConfig config;   // a target that accepts the image
};

// Writes the demo image into a fresh folder; raises std::runtime_error.
DemoSetup PrepareDemo();
void RemoveDemo(const DemoSetup& d);
// Checks what the target received and prints the one-line summary.
bool CheckDemo(const DemoSetup& d, const sim::TSimResult& r, double seconds);
// The window demo (app/gui_command.cpp). With a screenshot name the window is
// saved there once the upgrade has ended, and then closed.
int RunGuiDemo(int argc, char** argv, const DemoSetup& d, const std::string& screenshot);

}  // namespace stb::app
