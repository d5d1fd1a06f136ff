/*
 * Parses the station command's arguments into TStationOptions and holds its help text. Arguments
 * are read left to right; every option except --help, -h and --ports-from-system takes the next
 * argument as its value, and a repeated option overwrites the earlier one, except --port, which
 * appends. Checks that need the whole command line, a port and a file, run after the loop, so the
 * order of options does not matter.
 */
#include "app/station_options.h"

#include <cstdlib>

namespace stb::app {

const char* const kStationHelp =
    "usage: stbupgrade station --port DEV [--port DEV ...] [--ports-from-system]\n"
    "                          [--file IMAGE | --transfer db-upload|db-download [--file FILE]]\n"
    "                          [--journal FILE] [--log-dir DIR] [--out-dir DIR] [--edition NAME]\n"
    "                          [--keys TEXT] [--boxes N] [--timeout S] [--stall S] [--retry S]\n"
    "\n"
    "Serves one box after another on every port at once. Each port runs the window's\n"
    "start-up and Upgrade mode with the same file; after a box's normal start, or a\n"
    "failure that leaves the port usable, Upgrade mode restarts on that port and waits\n"
    "for the next box. A port that cannot be opened is shown as missing and tried\n"
    "again every few seconds.\n"
    "\n"
    "  --port DEV           a serial port (repeatable): a device path or COM1..COM4\n"
    "  --ports-from-system  every serial port the system lists, and those plugged in later\n"
    "  --file FILE          the image (upgrade), the packed file to serve (db-download),\n"
    "                       or the name the uploads are named after (db-upload)\n"
    "  --transfer MODE      upgrade (default), db-upload (box to PC) or db-download\n"
    "  --journal FILE       one JSON line per box (default station-YYYYMMDD.jsonl here)\n"
    "  --log-dir DIR        each port's log as DIR/PORT.log (default: in the port's folder)\n"
    "  --out-dir DIR        the ports' folders: each holds its port's copy of the file,\n"
    "                       its log and its uploads (default station-ports)\n"
    "  --edition NAME       ZELT, FACTORY, QUARTZLINE or VALOTRON (default: the build's)\n"
    "  --keys TEXT          characters typed into every port after start-up\n"
    "  --boxes N            end after N boxes in all\n"
    "  --timeout S          end after S seconds (status 3 when --boxes N was not reached)\n"
    "  --stall S            a box silent this long during its transfer fails (30)\n"
    "  --retry S            seconds between attempts to open a missing port (2)\n"
    "\n"
    "On a terminal the view is redrawn in place: the counters, then one line per port.\n"
    "Otherwise each event is one plain line. SIGINT ends the station once the current\n"
    "transfers have ended; a second SIGINT ends it at once. Exit status: 0 when every\n"
    "box was done, 1 when a box failed or the station could not start, 2 for a wrong\n"
    "option, 3 when --timeout ended it first.\n";

namespace {
// Accepts only a whole number string: "2.5" passes, "2s" or "" fail, as does anything below lo or
// above 1e6; the negated comparison also rejects NaN. On failure out is left as it was.
bool Seconds(const std::string& v, double lo, double& out) {
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0' || !(d >= lo) || d > 1e6) return false;
  out = d;
  return true;
}
}  // namespace

bool ParseStationOptions(const Args& args, TStationOptions& o, std::string& error, bool& help) {
  // Cleared first, so a caller's leftover value never reads as a help request.
  help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Returns success before later arguments are looked at, so "--help --bogus" succeeds; options
    // before it are already stored in o.
    if (a == "--help" || a == "-h") {
      help = true;
      return true;
    }
    if (a == "--ports-from-system") {
      o.ports_from_system = true;
      continue;
    }
    // Any argument not in this list, including a bare word, is reported as unknown.
    static const char* const kWithValue[] = {"--port",  "--file",  "--transfer", "--journal", "--log-dir",
                                             "--out-dir", "--edition", "--keys", "--boxes",   "--timeout",
                                             "--stall", "--retry"};
    bool known = false;
    for (const char* name : kWithValue) known = known || a == name;
    if (!known) {
      error = "unknown option '" + a + "'";
      return false;
    }
    // The option is the last argument, so there is no value to take.
    if (i + 1 >= args.size()) {
      error = "option " + a + " needs a value";
      return false;
    }
    // The value is consumed whatever it looks like, so "--file --port" sets the file to "--port".
    const std::string& v = args[++i];
    if (a == "--port") {
      if (v.empty()) {
        error = "--port needs a device";
        return false;
      }
      // Ports keep the order given, and a device given twice is kept twice.
      o.ports.push_back(v);
    } else if (a == "--file") {
      o.file = v;
    } else if (a == "--transfer") {
      if (v != "upgrade" && v != "db-upload" && v != "db-download") {
        error = "unknown transfer '" + v + "' (upgrade, db-upload or db-download)";
        return false;
      }
      o.transfer = v;
    } else if (a == "--journal") {
      o.journal = v;
    } else if (a == "--log-dir") {
      o.log_dir = v;
    } else if (a == "--out-dir") {
      o.out_dir = v;
    } else if (a == "--edition") {
      if (v != "ZELT" && v != "FACTORY" && v != "QUARTZLINE" && v != "VALOTRON") {
        error = "unknown edition '" + v + "' (ZELT, FACTORY, QUARTZLINE or VALOTRON)";
        return false;
      }
      o.edition = v;
    } else if (a == "--keys") {
      o.keys = v;
    } else if (a == "--boxes") {
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      // Base ten, whole string, 1 to 1000000; "0" is refused, so no limit is had only by leaving
      // --boxes out.
      if (v.empty() || *end != '\0' || n < 1 || n > 1000000) {
        error = "--boxes needs a number from 1, not '" + v + "'";
        return false;
      }
      o.boxes = static_cast<int>(n);
    } else {
      // The three remaining names are --timeout, --stall and --retry; --timeout may be as small as
      // 0.001 s, the other two no smaller than 0.1 s.
      double& target = a == "--timeout" ? o.timeout : a == "--stall" ? o.stall : o.retry;
      if (!Seconds(v, a == "--timeout" ? 0.001 : 0.1, target)) {
        error = a + " needs a positive number of seconds, not '" + v + "'";
        return false;
      }
    }
  }
  // Either source of ports is enough; --ports-from-system alone may start with no port at all.
  if (o.ports.empty() && !o.ports_from_system) {
    error = "no port: give --port DEV or --ports-from-system";
    return false;
  }
  // Only db-upload may run without --file; with the default transfer, upgrade, a file is required.
  if (o.file.empty() && o.transfer != "db-upload") {
    error = "--file is needed for " + o.transfer;
    return false;
  }
  return true;
}

}  // namespace stb::app
