// "sim": a simulated set-top box on a pseudo-terminal, for trying the tool
// (or another terminal program) without a box.
#include <cstdio>
#include <string>

#include "app/commands.h"

#if defined(_WIN32)

namespace stb::app {
// Without pseudo-terminals the command only reports that it cannot run and exits with 2, the
// status ParseSimArgs also gives for a bad command line.
int RunSim(const Args&) {
  std::fprintf(stderr, "stbupgrade sim: pseudo-terminals are not available on this system\n");
  return 2;
}
}  // namespace stb::app

#else

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "sim/sim_line.h"
#include "sim/sim_target.h"

namespace stb::app {

namespace {

// Prints the option list to the given stream; ParseSimArgs sends it to stdout on --help and then
// returns 0.
void SimUsage(FILE* to) {
  std::fprintf(to,
               "usage: stbupgrade sim [options]\n"
               "Plays a set-top box's boot loader on a pseudo-terminal; open the printed\n"
               "device with the tool. Runs one transfer after another until interrupted.\n"
               "  --transfer upgrade|db-upload|db-download   what the box plays (upgrade)\n"
               "  --model M            model name in the version record (STB100)\n"
               "  --hw AA.BB.CC        hardware version, hexadecimal (0A.0B.0C)\n"
               "  --sw AA.BB.CC        software version, hexadecimal (01.00.04)\n"
               "  --flash 1|2          flash size in MB: database area and flash record (1)\n"
               "  --announce mode|v107|v200|v202|flash-info   how the box announces itself (mode)\n"
               "  --reject N           reject block N once with 1024DOWN_ERR (repeatable)\n"
               "  --bad-frame N        upload: send block N once with a wrong checksum (repeatable)\n"
               "  --bad-eeprom         upload: send the EEPROM frame once with a wrong checksum\n"
               "  --noise N            N bytes of noise lines before the announcement\n"
               "  --split N            write every line in pieces of N bytes\n"
               "  --frame-split 0-3    upload frames: whole, byte by byte, checksum with the\n"
               "                       last data bytes, random pieces (3)\n"
               "  --fail-download      upgrade: answer the download with RESPONSE_DOWNLOAD_FAIL\n"
               "  --fail-flash         upgrade: report BAD CRC : Flash image !! after the flash write\n"
               "  --crlf               end lines with CR LF\n"
               "  --stall N            go silent after N blocks\n"
               "  --unplug N           close the line after N blocks, as a pulled cable does; the\n"
               "                       box plays no further transfer\n"
               "  --seed N             seed of the generated database and noise (1)\n"
               "  --timeout S          seconds to wait for each answer of the PC (60)\n"
               "  --out FILE           write the received image (or uploaded frames) to FILE\n"
               "  --once               one transfer only; exit status 0 when it finished\n"
               "A line of boxes:\n"
               "  --boxes N            N boxes on N pseudo-terminals at once; after each run a box\n"
               "                       is powered off and on again as another box (new identity)\n"
               "  --faults P           chance from 0 to 1 of a random fault in each run (0)\n"
               "  --faulty N           box N (from 1) has a fault in every run (repeatable)\n"
               "  --runs N             each box plays N runs, then the line exits (0: until interrupted)\n"
               "  --baud N             pace each box as a line of N bits a second (0: unpaced)\n");
}

// The parsed command line: config drives one simulated box, line drives several, and as_line picks
// between RunSimLine and the single-target loop in RunSim. out and once are read only by the
// single-box loop.
struct TSimOptions {
  stb::sim::TSimConfig config;
  std::string out;
  bool once = false;
  stb::sim::TLineConfig line;  // boxes > 1 or line options: a line
  bool as_line = false;
};

// Accepts only a whole decimal number in [lo, hi]. std::stoll alone would skip a leading space,
// take a '+' and stop at trailing junk, so these are refused by the first check and by comparing
// used with the length. Example: "12x" parses 12 with used 2 of 3 and is refused.
bool ParseInt(const std::string& text, long long lo, long long hi, long long& value) {
  if (text.empty() || text[0] == '+' || text[0] == ' ') return false;
  size_t used = 0;
  long long v = 0;
  try {
    // Out-of-range or non-numeric text makes stoll throw; either case is a refusal, not an error
    // of the command.
    v = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    return false;
  }
  if (used != text.size() || v < lo || v > hi) return false;
  value = v;
  return true;
}

// "0A.0B.0C": three bytes of one or two hexadecimal digits.
bool ParseVersion(const std::string& text, std::array<int, 3>& version) {
  size_t pos = 0;
  for (size_t part = 0; part < 3; ++part) {
    const size_t dot = part < 2 ? text.find('.', pos) : text.size();
    if (dot == std::string::npos) return false;
    const std::string digits = text.substr(pos, dot - pos);
    if (digits.empty() || digits.size() > 2) return false;
    int v = 0;
    for (const char c : digits) {
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      // Two digits at most keep each part within 0 to 255: "FF" is 15 * 16 + 15.
      v = v * 16 + d;
    }
    version[part] = v;
    pos = dot + 1;
  }
  return true;
}

// Returns -1 to go on, else the exit status (help or an error).
int ParseSimArgs(const Args& args, TSimOptions& o) {
  using T = stb::sim::TSimConfig::Transfer;
  using A = stb::sim::TSimConfig::Announce;
  // Every error message names the command and points to --help; returning 2 makes it the exit
  // status.
  auto bad = [](const std::string& what) {
    std::fprintf(stderr, "stbupgrade sim: %s (see stbupgrade sim --help)\n", what.c_str());
    return 2;
  };
  // Flags without a value are matched first. Any other argument must be one of kWithValue, and the
  // next argument is taken as its value even when it starts with "--". A later repeat of a
  // single-valued option overwrites the earlier one.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      SimUsage(stdout);
      return 0;
    }
    if (a == "--crlf") {
      o.config.crlf = true;
      continue;
    }
    if (a == "--once") {
      o.once = true;
      continue;
    }
    if (a == "--bad-eeprom") {
      o.config.bad_eeprom_once = true;
      continue;
    }
    if (a == "--fail-download") {
      o.config.fail_download = true;
      continue;
    }
    if (a == "--fail-flash") {
      o.config.fail_flash_check = true;
      continue;
    }
    static const char* kWithValue[] = {"--transfer", "--model", "--hw",    "--sw",          "--flash",
                                       "--announce", "--reject", "--bad-frame", "--noise", "--split",
                                       "--frame-split", "--stall", "--unplug", "--seed", "--timeout", "--out",
                                       "--boxes", "--faults", "--faulty", "--runs", "--baud"};
    bool known = false;
    for (const char* name : kWithValue) known = known || a == name;
    if (!known) return bad("unknown option '" + a + "'");
    // An option that needs a value, given as the last argument, is an error rather than being
    // ignored.
    if (i + 1 >= args.size()) return bad(a + " needs a value");
    const std::string& v = args[++i];
    long long n = 0;
    if (a == "--transfer") {
      if (v == "upgrade")
        o.config.transfer = T::Upgrade;
      else if (v == "db-upload")
        o.config.transfer = T::DbUpload;
      else if (v == "db-download")
        o.config.transfer = T::DbDownload;
      else
        return bad("--transfer takes upgrade, db-upload or db-download, not '" + v + "'");
    } else if (a == "--model") {
      o.config.model = v;
    } else if (a == "--hw" || a == "--sw") {
      if (!ParseVersion(v, a == "--hw" ? o.config.hw : o.config.sw))
        return bad(a + " takes three hexadecimal bytes like 0A.0B.0C, not '" + v + "'");
    } else if (a == "--flash") {
      if (v != "1" && v != "2") return bad("--flash takes 1 or 2, not '" + v + "'");
      // Only the exact strings "1" and "2" are accepted, so "01" or "2.0" is refused.
      o.config.flash_mb = v == "2" ? 2 : 1;
    } else if (a == "--announce") {
      if (v == "mode")
        o.config.announce = A::RequestMode;
      else if (v == "v107")
        o.config.announce = A::V107;
      else if (v == "v200")
        o.config.announce = A::V200;
      else if (v == "v202")
        o.config.announce = A::V202;
      else if (v == "flash-info")
        o.config.announce = A::FlashInfo;
      else
        return bad("--announce takes mode, v107, v200, v202 or flash-info, not '" + v + "'");
    } else if (a == "--out") {
      o.out = v;
    } else if (a == "--faults") {
      char* end = nullptr;
      const double p = std::strtod(v.c_str(), &end);
      // strtod must consume the whole text, and the negated range test also refuses NaN, which
      // fails both comparisons. Example: "0.25" is taken; "1.5" and "0.5x" are refused.
      if (v.empty() || *end != '\0' || !(p >= 0 && p <= 1)) return bad("--faults takes a chance from 0 to 1, not '" + v + "'");
      o.line.fault_chance = p;
      o.as_line = true;
    } else if (a == "--boxes" || a == "--faulty" || a == "--runs" || a == "--baud") {
      // --runs and --baud accept 0 (until interrupted, unpaced), while --boxes and --faulty start
      // at 1.
      if (!ParseInt(v, a == "--runs" || a == "--baud" ? 0 : 1, 100000000, n)) return bad(a + " takes a number, not '" + v + "'");
      if (a == "--boxes") o.line.boxes = static_cast<int>(n);
      // Box numbers are given from 1 but kept from 0: --faulty 1 marks index 0, matching the r.box
      // + 1 printed in the line's reports.
      if (a == "--faulty") o.line.faulty.insert(static_cast<int>(n) - 1);
      if (a == "--runs") o.line.runs = static_cast<int>(n);
      if (a == "--baud") o.config.line_baud = static_cast<int>(n);
      // --baud only paces the box and so also applies to a single box; every other option of this
      // branch switches to a line of boxes.
      o.as_line = o.as_line || a != "--baud";
    } else if (a == "--timeout") {
      if (!ParseInt(v, 1, 86400, n)) return bad("--timeout takes seconds from 1 to 86400, not '" + v + "'");
      o.config.timeout_seconds = static_cast<double>(n);
    } else if (a == "--seed") {
      // The seed must fit in 32 bits, so 4294967295 is the largest accepted value.
      if (!ParseInt(v, 0, 0xFFFFFFFFll, n)) return bad("--seed takes a number, not '" + v + "'");
      o.config.seed = static_cast<uint32_t>(n);
    } else if (a == "--frame-split") {
      if (!ParseInt(v, 0, 3, n)) return bad("--frame-split takes 0 to 3, not '" + v + "'");
      o.config.frame_split = static_cast<int>(n);
    } else {
      // The remaining options share a range of 0 to 1048576. --reject and --bad-frame go into
      // sets, so naming a block twice has the same effect as naming it once.
      if (!ParseInt(v, 0, 1 << 20, n)) return bad(a + " takes a number from 0, not '" + v + "'");
      const int k = static_cast<int>(n);
      if (a == "--reject")
        o.config.reject_blocks.insert(k);
      else if (a == "--bad-frame")
        o.config.bad_checksum_blocks.insert(k);
      else if (a == "--noise")
        o.config.noise_bytes = k;
      else if (a == "--split")
        o.config.split_lines = k;
      else if (a == "--stall")
        o.config.stall_after_blocks = k;
      else if (a == "--unplug")
        o.config.unplug_after_blocks = k;
    }
  }
  return -1;
}

const char* TransferName(stb::sim::TSimConfig::Transfer t) {
  using T = stb::sim::TSimConfig::Transfer;
  return t == T::Upgrade ? "upgrade" : t == T::DbUpload ? "db-upload" : "db-download";
}

// One line about a run.
void Report(const TSimOptions& o, const stb::sim::TSimResult& r) {
  using T = stb::sim::TSimConfig::Transfer;
  const char* name = TransferName(o.config.transfer);
  std::string line = std::string(name) + ": ";
  // A finished run gives its counts and mode word. A refused one got no ack to its version record.
  // Anything else is a failure, reported with its error and the number of blocks reached.
  if (r.finished) {
    line += "finished, " + std::to_string(r.blocks_received) + " blocks, " + std::to_string(r.resends) +
            " resent, mode word " + r.mode_word;
    // The total checksum is left out of db-upload reports, and the database comparison appears
    // only for db-download.
    if (o.config.transfer != T::DbUpload) line += r.total_checksum_ok ? ", total checksum ok" : ", total checksum bad";
    if (o.config.transfer == T::DbDownload) line += r.database_matches ? ", database matches" : ", database differs";
  } else if (r.refused) {
    line += "refused: no ack to the version record (mode word " + r.mode_word + ")";
  } else {
    line += "failed: " + r.error + " (after " + std::to_string(r.blocks_received) + " blocks)";
  }
  std::printf("%s\n", line.c_str());
  // Flushed at once so that a reader on a pipe sees each run as soon as it ends.
  std::fflush(stdout);
}

bool WriteOut(const std::string& name, const std::vector<uint8_t>& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  // The stream is tested after close, so a failure of either the write or the final flush counts.
  // An empty image still truncates the file to zero bytes.
  if (!out) {
    std::fprintf(stderr, "stbupgrade sim: cannot write %s\n", name.c_str());
    return false;
  }
  return true;
}

}  // namespace

// N boxes on N lines, one run after another, each run a new box.
int RunSimLine(TSimOptions& o, sigset_t& signals) {
  // The line's boxes start from the config built from the single-box options, including its seed.
  o.line.base = o.config;
  o.line.seed = o.config.seed;
  stb::sim::TSimLine line(o.line);
  int box = 1;
  // The device paths are printed, numbered from 1, before the line starts, so the tool can be
  // pointed at them.
  for (const auto& d : line.Devices()) std::printf("device %d: %s\n", box++, d.c_str());
  std::fflush(stdout);
  line.Start();
  size_t reported = 0;
  for (;;) {
    const timespec step{0, 100 * 1000 * 1000};
    // Waits up to 100 ms for one of the blocked signals; a timeout returns -1, so interrupted is
    // true only when a signal was actually taken.
    const bool interrupted = sigtimedwait(&signals, nullptr, &step) > 0;
    const auto runs = line.Runs();
    // reported counts the runs already printed, so each run is reported exactly once across
    // iterations.
    for (; reported < runs.size(); ++reported) {
      const auto& r = runs[reported];
      std::printf("box %d run %d [%s]%s%s: ", r.box + 1, r.run, r.record.c_str(), r.fault.empty() ? "" : " fault: ",
                  r.fault.c_str());
      Report(o, r.result);
    }
    // Runs that ended before the signal are printed first; after that an interrupt gives 1 and a
    // finished line gives 0.
    if (interrupted) return 1;
    if (line.Done()) return 0;
  }
}

// Parses the options, blocks the stop signals, then runs either a line of boxes or one box that
// plays one transfer after another. Statuses: 0 for a finished --once run, 1 for a failure or an
// interrupt, 2 for a bad command line.
int RunSim(const Args& args) {
  TSimOptions o;
  const int parsed = ParseSimArgs(args, o);
  if (parsed >= 0) return parsed;
  // The box waits for the PC as long as it takes; Ctrl-C ends it.
  o.config.first_poll_timeout_seconds = -1;

  // Interrupts are taken here, by sigtimedwait, not by a handler: blocked
  // before the target's thread starts, so that it inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Blocked signals stay pending instead of ending the process, until sigtimedwait takes them in
  // the loops below.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    if (o.as_line) return RunSimLine(o, signals);
    stb::sim::TSimTarget target(o.config);
    std::printf("device: %s\n", target.SlavePath().c_str());
    std::fflush(stdout);
    target.Start();
    for (;;) {
      const timespec step{0, 100 * 1000 * 1000};
      // An interrupt stops the target and ends with 1, even while a transfer is running.
      if (sigtimedwait(&signals, nullptr, &step) > 0) {
        target.Stop();
        return 1;
      }
      // Done is polled at the same 100 ms step, and the result is read only once a transfer has
      // ended.
      if (!target.Done()) continue;
      const stb::sim::TSimResult r = target.Result();
      Report(o, r);
      bool wrote = true;
      // The image is written only for a finished run with --out; a failed write makes the status 1
      // even though the transfer finished.
      if (r.finished && !o.out.empty()) wrote = WriteOut(o.out, r.image);
      // A pulled line carries no further transfer.
      if (o.config.unplug_after_blocks >= 0) return r.finished && wrote ? 0 : 1;
      if (o.once) {
        // The line goes when the box does: the PC reads the last lines first.
        target.WaitUntilRead(2);
        return r.finished && wrote ? 0 : 1;
      }
      // Starting the same target again lets the next transfer run on the same device path.
      target.Start();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stbupgrade sim: %s\n", e.what());
    return 1;
  }
}

}  // namespace stb::app

#endif
