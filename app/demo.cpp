// "demo": a whole upgrade of a simulated set-top box, in the terminal or in
// the window, so that anyone can watch the exchange without a box.
#include "app/demo.h"

#include <cstdio>

#include "app/commands.h"

#if defined(_WIN32)

namespace stb::app {
int RunDemo(const Args&) {
  std::fprintf(stderr, "stbupgrade demo: pseudo-terminals are not available on this system\n");
  return 2;
}
}  // namespace stb::app

#else

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/terminal.h"

namespace stb::app {

namespace {

constexpr int kDemoPayloadBlocks = 64;

// The demo's firmware: a recognisable text, then pseudo-random bytes, and a
// last block that is only partly filled, as a real image's usually is.
std::vector<uint8_t> DemoPayload() {
  const std::string intro = "STB100 demo firmware 1.0.5 - built for the simulated set-top box\n";
  std::vector<uint8_t> p(intro.begin(), intro.end());
  uint32_t x = 0x2545F491u;
  while (p.size() < kDemoPayloadBlocks * 1024 - 700) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p.push_back(static_cast<uint8_t>(x));
  }
  return p;
}

}  // namespace

DemoSetup PrepareDemo() {
  DemoSetup d;
  std::string pattern = (std::filesystem::temp_directory_path() / "stbupgrade-demo-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the demo");
  d.folder = pattern;
  d.image_path = d.folder + "/stb100_v1.0.5.bin";
  d.payload = DemoPayload();
  const std::vector<uint8_t> image =
      sim::MakeImage("STB100", {0x01, 0x02, 0x03}, {0x0A, 0x0B, 0x0C}, {0x01, 0x00, 0x05}, 0, 'C', d.payload);
  std::ofstream out(d.image_path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write the demo image " + d.image_path);

  // A box with the same model and hardware and older software, at the pace
  // of a real line: about seven seconds for the 64 blocks and the flash write.
  d.config.model = "STB100";
  d.config.hw = {0x0A, 0x0B, 0x0C};
  d.config.sw = {0x01, 0x00, 0x04};
  d.config.line_baud = 115200;
  d.config.flash_write_seconds = 0.08;
  d.config.reject_blocks = {21};  // one transmission error, answered by a resend
  return d;
}

void RemoveDemo(const DemoSetup& d) {
  std::error_code ec;
  if (!d.folder.empty()) std::filesystem::remove_all(d.folder, ec);
}

bool CheckDemo(const DemoSetup& d, const sim::TSimResult& r, double seconds) {
  std::vector<uint8_t> served = d.payload;
  served.resize((served.size() + 4095) / 4096 * 4096, 0);
  const bool intact = r.image == served;
  char line[256];
  if (r.finished && r.total_checksum_ok && intact) {
    std::snprintf(line, sizeof line,
                  "demo: upgrade finished in %.1f s: the box received all %d blocks (%zu bytes) intact, "
                  "%d resent, total checksum right; %.0f bytes/s",
                  seconds, r.blocks_received, r.image.size(), r.resends,
                  seconds > 0 ? static_cast<double>(r.image.size()) / seconds : 0.0);
    std::printf("%s\n", line);
    return true;
  }
  std::string why = r.error;
  if (why.empty() && r.refused) why = "the version check refused the box";
  if (why.empty() && !intact) why = "the box received other bytes than the image holds";
  if (why.empty()) why = "the upgrade did not end";
  std::fprintf(stderr, "demo: FAILED: %s\n", why.c_str());
  return false;
}

int RunDemo(const Args& args) {
  bool gui = false;
  std::string screenshot;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--gui") {
      gui = true;
    } else if (args[i] == "--screenshot" && i + 1 < args.size()) {
      screenshot = args[++i];
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::printf(
          "usage: stbupgrade demo [--gui [--screenshot FILE.png]]\n"
          "Upgrades a simulated set-top box on a pseudo-terminal: in this terminal, or in\n"
          "the window with --gui. --screenshot saves the window once the upgrade has ended\n"
          "and closes it.\n");
      return 0;
    } else {
      std::fprintf(stderr, "stbupgrade demo: unknown option '%s' (see stbupgrade demo --help)\n", args[i].c_str());
      return 2;
    }
  }
  if (!screenshot.empty() && !gui) {
    std::fprintf(stderr, "stbupgrade demo: --screenshot needs --gui\n");
    return 2;
  }

  if (gui) {
    Args window_args{"demo"};
    if (!screenshot.empty()) window_args.insert(window_args.end(), {"--screenshot", screenshot});
    return LaunchWindow(window_args);
  }

  DemoSetup d;
  try {
    d = PrepareDemo();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stbupgrade demo: %s\n", e.what());
    return 1;
  }
  int status = 1;
  try {
    sim::TSimTarget target(d.config);
    std::printf("demo: simulated set-top box STB100 (hardware 0A.0B.0C, software 01.00.04) on %s\n",
                target.SlavePath().c_str());
    std::printf("demo: image %s (software 01.00.05, %zu bytes of firmware)\n\n", d.image_path.c_str(),
                d.payload.size());
    std::fflush(stdout);
    target.Start();

    TerminalOptions o;
    o.port = target.SlavePath();
    o.file = d.image_path;
    o.settings = d.folder + "/settings.ini";
    o.once = true;
    o.timeout = 120;
    o.read_keys = false;
    o.log = false;  // a simulated box is no session of the technician's
    const auto start = std::chrono::steady_clock::now();
    const int session = RunTerminalSession(o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A session that failed leaves the box waiting; a finished one lets it
    // send its last line first.
    if (session != 0) target.Stop();
    target.Wait(10);
    std::printf("\n");
    const bool ok = CheckDemo(d, target.Result(), seconds);
    status = session == 0 && ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stbupgrade demo: %s\n", e.what());
  }
  RemoveDemo(d);
  return status;
}

}  // namespace stb::app

#endif
