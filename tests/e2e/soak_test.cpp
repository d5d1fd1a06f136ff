// A fault soak: seeded transfers between the command-line tool ("run --once")
// and the simulated box, each with faults drawn at random: rejected blocks,
// bad frames, noise, lines in pieces, CR LF, a box that stalls, reports a
// failed download or flash check, refuses the versions, or is unplugged.
// Each case checks the tool's exit status, that the box received the image
// (or the packed file holds the uploaded database) exactly, and that an
// upload that did not finish left the earlier packed file as it was.
//
// STB_SOAK_SEED changes the seed, STB_SOAK_CASES the number of cases, and
// STB_SOAK_ONLY runs one case; a failure names all three.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dbfile/packing.h"
#include "image/image_header.h"
#include "sim/sim_target.h"
#include "tests/e2e/e2e_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using stb::e2e::Payload;
using stb::e2e::ReadFile;
using stb::e2e::WriteFile;
using stb::sim::TSimConfig;
using stb::sim::TSimResult;
using Transfer = TSimConfig::Transfer;

// How a case must end.
enum class TEnd { Done, Failed, Stalled, Unplugged };

struct TCase {
  TSimConfig config;
  size_t payload_size = 0;  // upgrade: the image's payload
  TEnd end = TEnd::Done;
  std::string faults;  // what was drawn, for the failure message
};

// Seconds the tool is given: a stalled box ends the run by --timeout; every
// other case ends long before it, an unplugged one within kUnplugNoticed.
constexpr double kShortTimeout = 2.5;
constexpr double kLongTimeout = 60;
constexpr double kUnplugNoticed = 10;

unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

std::string TransferName(Transfer t) {
  return t == Transfer::Upgrade ? "upgrade" : t == Transfer::DbUpload ? "db-upload" : "db-download";
}

// Up to three block indices below limit.
std::set<int> SomeBlocks(std::mt19937& rng, int limit) {
  std::set<int> blocks;
  for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) blocks.insert(static_cast<int>(rng() % limit));
  return blocks;
}

std::string List(const std::set<int>& blocks) {
  std::string s;
  for (int b : blocks) s += (s.empty() ? "" : ",") + std::to_string(b);
  return s;
}

TCase DrawCase(uint32_t seed) {
  std::mt19937 rng(seed);
  auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
  TCase c;
  TSimConfig& k = c.config;
  k.seed = seed;
  k.timeout_seconds = 15;
  const unsigned kind = rng() % 20;
  k.transfer = kind < 12 ? Transfer::Upgrade : kind < 17 ? Transfer::DbUpload : Transfer::DbDownload;
  std::string& f = c.faults;
  f = TransferName(k.transfer);
  int blocks = 192;
  if (k.transfer == Transfer::Upgrade) {
    c.payload_size = 1 + rng() % 24000;
    blocks = static_cast<int>((c.payload_size + 4095) / 4096 * 4);
    k.announce = static_cast<TSimConfig::Announce>(rng() % 5);
    f += " of " + std::to_string(c.payload_size) + " bytes, announce " + std::to_string(static_cast<int>(k.announce));
  } else if (k.transfer == Transfer::DbUpload) {
    k.flash_mb = chance(40) ? 2 : 1;
    blocks = k.flash_mb == 2 ? 256 : 192;
    // Frames whole, with the checksum apart, or in random pieces; byte by
    // byte would take half a minute (the upload tests cover it).
    const int splits[] = {0, 2, 3};
    k.frame_split = splits[rng() % 3];
    f += " of " + std::to_string(k.flash_mb) + " MB, frame split " + std::to_string(k.frame_split);
  }
  // Faults the transfer survives.
  if (k.transfer != Transfer::DbUpload && chance(40)) {
    k.reject_blocks = SomeBlocks(rng, blocks);
    f += ", reject " + List(k.reject_blocks);
  }
  if (k.transfer == Transfer::DbUpload && chance(50)) {
    k.bad_checksum_blocks = SomeBlocks(rng, blocks);
    f += ", bad frames " + List(k.bad_checksum_blocks);
  }
  if (k.transfer == Transfer::DbUpload && chance(30)) {
    k.bad_eeprom_once = true;
    f += ", bad EEPROM frame";
  }
  if (chance(30)) {
    k.noise_bytes = 1 + static_cast<int>(rng() % 200);
    f += ", noise " + std::to_string(k.noise_bytes);
  }
  if (chance(30)) {
    // Every line in pieces costs a pause per piece: a database download's
    // lines are cut coarser, as it has many blocks.
    k.split_lines = k.transfer == Transfer::DbDownload ? 8 + static_cast<int>(rng() % 8) : 1 + static_cast<int>(rng() % 7);
    f += ", lines in pieces of " + std::to_string(k.split_lines);
  }
  if (chance(30)) {
    k.crlf = true;
    f += ", CR LF";
  }
  // How it ends.
  const unsigned end = rng() % 100;
  if (end < 12) {
    c.end = TEnd::Stalled;
    k.stall_after_blocks = static_cast<int>(rng() % blocks);
    f += ", stall after " + std::to_string(k.stall_after_blocks) + " blocks";
  } else if (end < 26) {
    c.end = TEnd::Unplugged;
    k.unplug_after_blocks = static_cast<int>(rng() % blocks);
    f += ", unplug after " + std::to_string(k.unplug_after_blocks) + " blocks";
  } else if (end < 38 && k.transfer != Transfer::DbUpload) {
    c.end = TEnd::Failed;
    switch (rng() % 3) {
      case 0:
        k.fail_download = true;
        f += ", download fails";
        break;
      case 1:
        k.fail_flash_check = true;
        f += ", flash check fails";
        break;
      default:
        k.model = "STB200";
        f += ", model STB200 refused";
        break;
    }
  }
  return c;
}

// A packed database file holding the given blocks.
std::vector<uint8_t> PackedFile(const std::vector<uint8_t>& database) {
  std::vector<uint8_t> records;
  uint8_t record[5 + stb::kRecordDataLimit];
  for (size_t at = 0; at + 1024 <= database.size(); at += 1024) {
    const int32_t n = stb::PackRecord(database.data() + at, record);
    records.insert(records.end(), record, record + n);
  }
  return stb::sim::MakeImage("STB100", {1, 2, 3}, {0x0A, 0x0B, 0x0C}, {0x01, 0x00, 0x05}, 768, 'S', records);
}

// The decoded contents of a packed file, or "damaged: ..." when they fail.
std::string Decoded(const std::string& file) {
  std::array<uint8_t, 1024> head{};
  std::copy_n(file.begin(), std::min(file.size(), head.size()), head.begin());
  const stb::TImageHeaderFields f = stb::ParseImageHeader(head, static_cast<int64_t>(file.size()), "ZELT");
  if (!f.magic_ok || !f.complete) return "damaged: header";
  std::string plain, error;
  if (!stb::DecodeRecords(file.substr(static_cast<size_t>(f.header_length)), plain, error)) return "damaged: " + error;
  return plain;
}

struct TRun {
  int status = -1;  // the exit status; -1 when it had to be killed
  double seconds = 0;
  std::string output;
};

// Runs the tool with its output in out_file; kills it after limit seconds.
TRun RunTool(const std::vector<std::string>& args, const fs::path& out_file, double limit) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  pid_t pid = -1;
  TRun run;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.output = "cannot start " + args[0];
    return run;
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (elapsed() > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      run.seconds = elapsed();
      run.output = ReadFile(out_file) + "\n(killed after " + std::to_string(limit) + " s)";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = elapsed();
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.output = ReadFile(out_file);
  return run;
}

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/stbupgrade-soak-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(root_, ec);
  }

  // Plays one case in a folder of its own.
  void Play(const TCase& c, const fs::path& dir) {
    fs::create_directories(dir);
    stb::sim::TSimTarget box(c.config);
    const double timeout = c.end == TEnd::Stalled ? kShortTimeout : kLongTimeout;
    std::vector<std::string> args = {STB_TOOL_PATH, "run", "--port", box.SlavePath(), "--once", "--timeout",
                                     std::to_string(timeout), "--settings", (dir / "settings.ini").string()};
    const std::vector<uint8_t> payload = WriteFiles(c, box, dir, args);

    box.Start();
    const TRun run = RunTool(args, dir / "output.txt", timeout + 30);
    std::printf("  %s: status %d after %.1f s\n", c.faults.c_str(), run.status, run.seconds);
    SCOPED_TRACE("the tool's output:\n" + run.output);
    // A finished transfer is over for the box too once it has read the
    // tool's last answer; any other ends with the tool.
    if (c.end == TEnd::Done) box.Wait(10);
    box.Stop();
    const TSimResult r = box.Result();
    SCOPED_TRACE("the box: " + (r.error.empty() ? std::string("no error") : r.error) + ", " +
                 std::to_string(r.blocks_received) + " blocks received");
    CheckStatus(c, run, r);
    CheckData(c, r, box.Database(), payload, dir);
  }

  static constexpr const char* kEarlier = "an earlier packed file\n";

  // The files of the case, and the arguments that name them; returns an
  // upgrade's payload.
  static std::vector<uint8_t> WriteFiles(const TCase& c, const stb::sim::TSimTarget& box, const fs::path& dir,
                                         std::vector<std::string>& args) {
    const TSimConfig& k = c.config;
    auto image = [](const std::vector<uint8_t>& payload) {
      return stb::sim::MakeImage("STB100", {1, 2, 3}, {0x0A, 0x0B, 0x0C}, {0x01, 0x00, 0x05}, 0, 'C', payload);
    };
    std::vector<uint8_t> payload;
    if (k.transfer == Transfer::Upgrade) {
      payload = Payload(c.payload_size, k.seed);
      WriteFile(dir / "stb.bin", image(payload));
      args.insert(args.end(), {"--file", (dir / "stb.bin").string()});
    } else if (k.transfer == Transfer::DbUpload) {
      // The upload is stored as stb.zdf, beside the image it is named after.
      WriteFile(dir / "stb.bin", image(Payload(3000, 1)));
      std::ofstream(dir / "stb.zdf", std::ios::binary) << kEarlier;
      args.insert(args.end(), {"--file", (dir / "stb.bin").string(), "--transfer", "db-upload"});
    } else {
      WriteFile(dir / "db.zdf", PackedFile(box.Database()));
      args.insert(args.end(), {"--file", (dir / "db.zdf").string(), "--transfer", "db-download"});
    }
    return payload;
  }

  static void CheckStatus(const TCase& c, const TRun& run, const TSimResult& r) {
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos);
    EXPECT_EQ(run.output.find("runtime error"), std::string::npos);
    switch (c.end) {
      case TEnd::Done:
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(r.finished);
        break;
      case TEnd::Failed:
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(r.finished);
        break;
      case TEnd::Stalled:
        EXPECT_EQ(run.status, 3);  // the transfer had not ended at --timeout
        break;
      case TEnd::Unplugged:
        // A lost line ends the run at once with 1, long before --timeout.
        EXPECT_EQ(run.status, 1);
        EXPECT_LT(run.seconds, kUnplugNoticed);
        break;
    }
  }

  static void CheckData(const TCase& c, const TSimResult& r, const std::vector<uint8_t>& database,
                        const std::vector<uint8_t>& payload, const fs::path& dir) {
    const TSimConfig& k = c.config;
    if (k.transfer == Transfer::Upgrade) {
      // Every block the box took is the image's: all of them, padded to
      // whole blocks and four of them, once it has seen the total checksum.
      std::vector<uint8_t> served = payload;
      served.resize((served.size() + 4095) / 4096 * 4096, 0);
      ASSERT_LE(r.image.size(), served.size());
      EXPECT_TRUE(std::equal(r.image.begin(), r.image.end(), served.begin())) << "the box received other bytes";
      if (c.end == TEnd::Done || k.fail_download || k.fail_flash_check) {
        EXPECT_EQ(r.image.size(), served.size());
        EXPECT_TRUE(r.total_checksum_ok);
      }
    } else if (k.transfer == Transfer::DbDownload) {
      if (c.end == TEnd::Done) {
        EXPECT_TRUE(r.database_matches);
      }
    } else {
      const fs::path packed = dir / "stb.zdf";
      if (c.end == TEnd::Done) {
        EXPECT_TRUE(Decoded(ReadFile(packed)) == std::string(database.begin(), database.end()))
            << "the packed file differs from the box's database";
      } else {
        EXPECT_EQ(ReadFile(packed), kEarlier) << "an upload that did not finish changed the earlier file";
      }
      EXPECT_FALSE(fs::exists(packed.string() + ".part")) << "the temporary upload file is left";
    }
  }

  fs::path root_;
};

TEST_F(Soak, SeededTransfersWithRandomFaults) {
  const unsigned seed = EnvNumber("STB_SOAK_SEED", 20261211);
  const unsigned cases = EnvNumber("STB_SOAK_CASES", 50);
  const unsigned only = EnvNumber("STB_SOAK_ONLY", ~0u);
  const auto start = std::chrono::steady_clock::now();
  int played = 0;
  for (unsigned i = 0; i < cases; ++i) {
    if (only != ~0u && i != only) continue;
    const TCase c = DrawCase(seed * 1000003u + i);
    SCOPED_TRACE("STB_SOAK_SEED=" + std::to_string(seed) + " STB_SOAK_ONLY=" + std::to_string(i) + ": " + c.faults);
    Play(c, root_ / ("case" + std::to_string(i)));
    ++played;
  }
  std::printf("%d transfers in %.1f s\n", played,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace
