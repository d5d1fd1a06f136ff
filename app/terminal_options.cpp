// The options of "run" and their help.
#include <cstdlib>

#include "app/terminal.h"

namespace stb::app {

// Holds the help text of "run" and turns its arguments into TerminalOptions. The arguments are
// read once, left to right. An option that takes a value consumes the next argument. The first
// wrong option stops parsing with a one-line message in error. "--help" or "-h" stops parsing with
// success and help set. After the loop, STBUPGRADE_PORT fills the port only when no --port was
// given.
const char* const kTerminalHelp =
    "usage: stbupgrade run [--port DEV] [--file FILE] [--transfer upgrade|db-upload|db-download]\n"
    "                      [--keys TEXT] [--once] [--timeout SECONDS] [--settings FILE]\n"
    "                      [--quiet] [--log FILE | --no-log] [--trace FILE]\n"
    "\n"
    "Runs the upgrade tool in a terminal. Start-up is the window's: the settings come\n"
    "from the store (--settings FILE, default ~/.config/stbupgrade/settings.ini; an absent\n"
    "file is a first run), Upgrade mode is entered, the image is loaded and the port opened.\n"
    "\n"
    "  --port DEV        serial port to use instead of the stored one: COM1..COM4\n"
    "                    (/dev/ttyS0..3) or any device path, e.g. /dev/ttyUSB0\n"
    "                    (stbupgrade ports lists them); the environment variable\n"
    "                    STBUPGRADE_PORT stands in for it\n"
    "  --file FILE       image or packed database file instead of the stored one\n"
    "  --transfer MODE   upgrade (default), db-upload (box to PC) or db-download (PC to box)\n"
    "  --keys TEXT       characters typed after start-up (operator key sequences)\n"
    "  --once            exit when the first transfer ends: status 0 after a finished\n"
    "                    upgrade or database upload, 1 after a failure (\"Upgrade Fail\",\n"
    "                    \"DownLoad Failed\", \"Flash CRC Check BAD !!!\", a file that\n"
    "                    cannot be opened, created or decoded, a line that is lost),\n"
    "                    a port that does not open or an image that cannot be loaded\n"
    "  --timeout SECS    exit when the time is up: status 3 when the transfer has not\n"
    "                    ended by then, else the status of its end as with --once\n"
    "  --settings FILE   settings file to read and write\n"
    "  --quiet           no progress bars\n"
    "  --log FILE        append the session log to FILE instead of the default\n"
    "                    ~/.local/share/stbupgrade/session.log (under $XDG_DATA_HOME)\n"
    "  --no-log          keep no session log\n"
    "  --trace FILE      append every byte sent and received, with its time, to FILE\n"
    "\n"
    "Standard output carries the log, one line per log line. Standard error carries\n"
    "message boxes (\"message: TEXT\") with their cause (\"cause: TEXT\"), banner texts\n"
    "(\"banner: TEXT\"), the status line (\"status: TEXT\": each transfer's result with\n"
    "its time, model and versions, a box silent for 10 seconds, a lost line) and, on a\n"
    "terminal, the two progress bars on one line that fits its width. On a terminal,\n"
    "control characters from files, the box and arguments are shown as \\xNN. The\n"
    "session log holds every log line and note with its time.\n"
    "\n"
    "Without --once the tool runs until SIGINT or SIGTERM. Ctrl+C (SIGINT) ends it with\n"
    "status 130 and a line saying where the transfer stood; SIGTERM with status 0 (3\n"
    "with --once, the transfer not having ended). Keys typed on a terminal go to the\n"
    "tool (Enter restarts Upgrade mode while the port is closed). For db-upload without\n"
    "a usable image the port is opened and polled all the same. A wrong option gets a\n"
    "one-line error and status 2.\n";

// Fields that no argument names keep what the caller put in o. A repeated option keeps its last
// value, so "--port A --port B" leaves port "B".
bool ParseTerminalOptions(const Args& args, TerminalOptions& o, std::string& error, bool& help) {
  help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and moves i past it, so the loop's ++i lands on the next
    // option. At the end of args it fails and names the option. A following option is taken as the
    // value: "--file --once" sets file to "--once".
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    // Returns at once with error untouched. Options parsed before it stay set; those after it are
    // never read.
    if (a == "--help" || a == "-h") {
      help = true;
      return true;
    } else if (a == "--port") {
      if (!value(v)) return false;
      o.port = v;
    } else if (a == "--file") {
      if (!value(v)) return false;
      o.file = v;
    } else if (a == "--transfer") {
      if (!value(v)) return false;
      // The mode is checked after it is read, so a rejected value leaves transfer as it was.
      if (v != "upgrade" && v != "db-upload" && v != "db-download") {
        error = "unknown transfer '" + v + "' (upgrade, db-upload or db-download)";
        return false;
      }
      o.transfer = v;
    } else if (a == "--keys") {
      if (!value(o.keys)) return false;
    } else if (a == "--once") {
      o.once = true;
    } else if (a == "--timeout") {
      if (!value(v)) return false;
      char* end = nullptr;
      // strtod leaves end at the first character it could not use. Requiring *end to be the
      // terminator rejects trailing text: "5s" fails, "2.5" gives 2.5.
      o.timeout = std::strtod(v.c_str(), &end);
      // The !(x > 0) form also rejects NaN, because NaN compares false. "0", "-1", "abc" and an
      // empty value all fail, and so does anything above 1e6.
      if (v.empty() || *end != '\0' || !(o.timeout > 0) || o.timeout > 1e6) {
        error = "--timeout needs a positive number of seconds, not '" + v + "'";
        return false;
      }
    } else if (a == "--settings") {
      if (!value(o.settings)) return false;
    } else if (a == "--quiet" || a == "-q") {
      o.quiet_progress = true;
    } else if (a == "--log") {
      if (!value(o.log_file)) return false;
      // --log switches logging back on, so the last of the two options wins. "--no-log --log F"
      // logs to F; "--log F --no-log" keeps no log.
      o.log = true;
    } else if (a == "--no-log") {
      o.log = false;
    } else if (a == "--trace") {
      if (!value(o.trace_file)) return false;
    } else {
      error = "unknown option '" + a + "'";
      return false;
    }
  }
  // The environment is read only when --port was absent, so the command line wins. A set but empty
  // variable counts as unset.
  if (!o.port) {
    const char* env = std::getenv("STBUPGRADE_PORT");
    if (env != nullptr && *env != '\0') o.port = env;
  }
  return true;
}

}  // namespace stb::app
