// The simulated boot loader: plays the target's side of the handshake, the
// block download and the database upload on a pseudo-terminal.
#include "sim/sim_target.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>

#include "sim/pty_line.h"

namespace stb::sim {

namespace {

// Data bytes per block. A frame on the line is these bytes followed by one checksum byte, hence
// kFrame.
constexpr size_t kBlock = 1024;
constexpr size_t kFrame = kBlock + 1;
// After the fourth digit of a number the PC may still send more digits in the
// same write; a pause this long ends the number.
constexpr double kNumberIdleSeconds = 0.1;
// Longest line ExpectLine takes from the PC before it reports the line as overlong.
constexpr size_t kLineCap = 512;
constexpr int kMaxBlocks = 16384;  // 16 MB: more is not a block count
constexpr uint8_t kPollByte = 0x1F;
constexpr uint8_t kBellByte = 0x07;

using TStatus = TPtyLine::TStatus;

// Monotonic seconds as a double, used for deadlines that Left later counts down.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sum modulo 256: bytes FF and 02 add to 0x101 and give 01.
uint8_t Sum(const uint8_t* p, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint8_t>(s);
}

std::string Format(const char* format, int value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string Number4(int value) { return Format("%04d", value); }
std::string Hex2(int value) { return Format("%02X", value); }

// Text for messages: control and non-ASCII bytes as \xNN.
std::string Printable(const std::string& s) {
  // Bytes 0x20 to 0x7E pass unchanged; a tab, for example, becomes \x09.
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F)
      out.push_back(c);
    else
      out += "\\x" + Hex2(u);
  }
  return out;
}

// A 2 MB flash has its area at block 1024 with 256 blocks. Any other size gives block 768 and 192
// blocks.
int AreaStart(int flash_mb) { return flash_mb == 2 ? 1024 : 768; }
int AreaBlocks(int flash_mb) { return flash_mb == 2 ? 256 : 192; }

// The flash-information record: byte 4 is the size code; line feeds and
// carriage returns among the other bytes must be captured, not framed.
std::vector<uint8_t> FlashInfoRecord(int flash_mb) {
  // A fixed 33-byte pattern with the listed positions overwritten. Announce sends it raw, with no
  // line ending of its own, between BL_FLASH_INFO and BL_FLASH_END.
  std::vector<uint8_t> r(33);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i * 7 + 3);
  r[0] = 0x00;
  r[3] = 10;
  r[4] = flash_mb == 2 ? 0x21 : 0x11;
  r[6] = 13;
  r[10] = 10;
  r[13] = 13;
  r[20] = ':';
  r[32] = 10;
  return r;
}

}  // namespace

// One run of the script, from the first poll byte to the end of a transfer.
class TScript {
 public:
  // Holds references into the box's state, so a script must not outlive it. The seed adds run - 1,
  // so each run of one config draws different but repeatable noise and splits: seed 5 on run 3
  // gives 7.
  TScript(const TSimConfig& config, const std::vector<uint8_t>& database, TPtyLine& line, std::mutex& mutex,
          TSimResult& result, const std::string& stop_reason, int run)
      : c_(config),
        database_(database),
        line_(line),
        mutex_(mutex),
        result_(result),
        stop_reason_(stop_reason),
        run_(run),
        rng_(config.seed + static_cast<uint32_t>(run - 1)) {}

  // Steps in order: the poll byte, optional noise, the announcement, the mode word, then either
  // the upload or the version check and download. Any step returning false has already recorded
  // its error or a refusal, so Play simply stops.
  void Play() {
    try {
      // A later run on the same line: drop what an earlier exchange left.
      if (run_ > 1) line_.Drain(0.2);
      if (!WaitForPoll()) return;
      if (c_.noise_bytes > 0 && !SendNoise()) return;
      const bool upload = c_.transfer == TSimConfig::Transfer::DbUpload;
      // An upload always announces with the flash information, whatever c_.announce holds.
      if (!Announce(upload ? TSimConfig::Announce::FlashInfo : c_.announce)) return;
      if (!ReadModeWord()) return;
      if (upload && c_.ask_data_area) {
        int start = 0, count = 0;
        if (!Ask("REQDATA_START_BLOCK", start) || !Ask("REQDATA_BLOCK", count)) return;
        Update([&](TSimResult& r) {
          r.start_block = start;
          r.block_count = count;
        });
      }
      // The upload follows the flash information and the data area at once;
      // a download is preceded by the version check.
      if (upload) {
        Upload();
        return;
      }
      bool accepted = false;
      // A refusal returns with refused set and no error, so Run does not call it an early end.
      if (!SendVersion(accepted) || !accepted) return;
      Download();
    } catch (const std::exception& e) {
      // An exception from any step ends the run with an error instead of escaping the box's
      // thread.
      Fail(std::string("simulator fault: ") + e.what());
    }
  }

 private:
  // Runs f on the shared result under the mutex, because the owner reads it through Result while
  // the run goes on.
  template <class F>
  void Update(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(result_);
  }

  // The first error is kept and later ones are dropped. The constant false lets callers write
  // return Fail(...).
  bool Fail(const std::string& error) {
    Update([&](TSimResult& r) {
      if (r.error.empty()) r.error = error;
    });
    return false;
  }

  // A read or write that did not complete.
  bool Lost(TStatus s, const std::string& what, double seconds = -1) {
    // Ok gives true; every other status records an error and gives false. With seconds left at -1
    // the message names c_.timeout_seconds, for example "no poll byte within 5 s".
    switch (s) {
      case TStatus::Ok:
        return true;
      case TStatus::Timeout: {
        char text[32];
        std::snprintf(text, sizeof text, "%g", seconds < 0 ? c_.timeout_seconds : seconds);
        return Fail("no " + what + " within " + text + " s");
      }
      case TStatus::Stopped: {
        std::string why;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // StopThread writes stop_reason_ under this same mutex before it raises the stop flag.
          why = stop_reason_;
        }
        return Fail(why.empty() ? "stopped" : why);
      }
      case TStatus::Closed:
        return Fail("the line is closed (waiting for " + what + ")");
    }
    // Reached only for a status value outside the four handled above.
    return false;
  }

  double Left(double deadline) const { return deadline - Now(); }

  // The cable is pulled: the line goes away under the PC.
  bool Unplug() {
    // Closing the line takes it away from under the PC; the run then ends with "unplugged".
    line_.Close();
    return Fail("unplugged");
  }

  bool SendRaw(const uint8_t* p, size_t n) { return Lost(line_.Write(p, n, c_.timeout_seconds), "room to write"); }
  bool SendRaw(const std::vector<uint8_t>& v) { return SendRaw(v.data(), v.size()); }

  // Adds "\r\n" or "\n". A positive split_lines cuts the whole text into pieces of that many
  // bytes: "ack" with "\n" and split 2 goes as "ac" and "k\n", 1 ms apart.
  bool SendLine(const std::string& text) {
    const std::string s = text + (c_.crlf ? "\r\n" : "\n");
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    if (c_.split_lines <= 0) return SendRaw(p, s.size());
    const auto piece = static_cast<size_t>(c_.split_lines);
    for (size_t pos = 0; pos < s.size(); pos += piece) {
      if (!SendRaw(p + pos, std::min(piece, s.size() - pos))) return false;
      // A pause, so that the pieces reach the PC as reads of their own.
      if (pos + piece < s.size() && !line_.Pause(0.001)) return Lost(TStatus::Stopped, "");
    }
    return true;
  }

  // The time a real line takes to carry n bytes, when the target is paced.
  bool LineTime(size_t n) {
    // Each byte counts as ten bit times, so 1025 bytes at 115200 baud pause about 0.089 s. A baud
    // of 0 or less means no pacing.
    if (c_.line_baud <= 0) return true;
    if (!line_.Pause(static_cast<double>(n) * 10.0 / c_.line_baud)) return Lost(TStatus::Stopped, "");
    return true;
  }

  // Sends noise_bytes random bytes as lines of 1 to 64 bytes each; the line endings are not
  // counted. With noise_bytes 40 and a first length of 64, one line of 40 bytes goes.
  bool SendNoise() {
    std::uniform_int_distribution<int> byte(0, 255), length(1, 64);
    for (int left = c_.noise_bytes; left > 0;) {
      const int n = std::min(left, length(rng_));
      std::string s;
      for (int i = 0; i < n; ++i) {
        const int b = byte(rng_);
        // A line feed would end the line early, so it is replaced by 0x0B; a carriage return is
        // kept.
        s.push_back(static_cast<char>(b == '\n' ? 0x0B : b));
      }
      if (!SendLine(s)) return false;
      left -= n;
    }
    return true;
  }

  bool WaitForPoll() {
    // A first-poll timeout of 0 falls back to the general timeout. A negative one waits forever in
    // 1 s reads, retrying each time-out.
    const double wait = c_.first_poll_timeout_seconds == 0 ? c_.timeout_seconds : c_.first_poll_timeout_seconds;
    const double deadline = Now() + wait;
    for (;;) {
      uint8_t b = 0;
      const TStatus s = line_.ReadByte(b, wait < 0 ? 1.0 : Left(deadline));
      if (s == TStatus::Timeout && wait < 0) continue;
      if (s != TStatus::Ok) return Lost(s, "poll byte", wait);
      if (b == kPollByte) {
        Update([](TSimResult& r) { ++r.poll_bytes; });
        return true;
      }
      // The bell of a restart and anything else before the handshake is ignored.
    }
  }

  bool Announce(TSimConfig::Announce announce) {
    using A = TSimConfig::Announce;
    switch (announce) {
      case A::RequestMode:
        return SendLine("REQUEST_MODE");
      case A::V107:
        return SendLine("REQUEST_V107") && SendLine("REQUEST_MODE");
      case A::V200:
        return SendLine("REQUEST_V200") && SendLine("REQUEST_MODE");
      case A::V202:
        return SendLine("REQUEST_V202") && SendLine("REQUEST_MODE");
      case A::FlashInfo:
        return SendLine("BL_FLASH_INFO") && SendRaw(FlashInfoRecord(c_.flash_mb)) && SendLine("BL_FLASH_END");
    }
    return Fail("unknown announcement");
  }

  // Reads n bytes of a word; poll bytes and bells still on their way before it
  // are skipped. Timeout with nothing read comes back as Timeout and word empty.
  TStatus ReadWord(std::string& word, size_t n, double seconds) {
    const double deadline = Now() + seconds;
    word.clear();
    while (word.size() < n) {
      uint8_t b = 0;
      const TStatus s = line_.ReadByte(b, Left(deadline));
      if (s != TStatus::Ok) return s;
      // Skipped only before the first byte; once the word has begun, these bytes belong to it.
      if (word.empty() && (b == kPollByte || b == kBellByte)) {
        if (b == kPollByte) Update([](TSimResult& r) { ++r.poll_bytes; });
        continue;
      }
      word.push_back(static_cast<char>(b));
    }
    return TStatus::Ok;
  }

  bool ReadModeWord() {
    std::string word;
    const TStatus s = ReadWord(word, 5, c_.timeout_seconds);
    // Recorded even when short or wrong, so the result shows what arrived.
    Update([&](TSimResult& r) { r.mode_word = word; });
    if (s != TStatus::Ok) return Lost(s, "mode word (got '" + Printable(word) + "')");
    using T = TSimConfig::Transfer;
    bool fits = false;
    // An upgrade accepts four words, a database download two, and an upload only ZDATA.
    switch (c_.transfer) {
      case T::Upgrade:
        fits = word == "PC___" || word == "SUPER" || word == "BL___" || word == "ORBEX";
        break;
      case T::DbUpload:
        fits = word == "ZDATA";
        break;
      case T::DbDownload:
        fits = word == "PC___" || word == "SUPER";
        break;
    }
    if (!fits) return Fail("mode word '" + Printable(word) + "' does not fit the transfer");
    return true;
  }

  // Sends a question line and reads the PC's decimal answer: at least four
  // characters, then whatever follows without a pause.
  bool Ask(const std::string& question, int& value) {
    if (!SendLine(question)) return false;
    const std::string what = "answer to " + question;
    std::string text;
    const double deadline = Now() + c_.timeout_seconds;
    // The first four bytes share one deadline. After that each further byte must follow within
    // kNumberIdleSeconds, or the number ends.
    while (text.size() < 4) {
      uint8_t b = 0;
      const TStatus s = line_.ReadByte(b, Left(deadline));
      if (s != TStatus::Ok) return Lost(s, what + " (got '" + Printable(text) + "')");
      text.push_back(static_cast<char>(b));
    }
    for (;;) {
      uint8_t b = 0;
      const TStatus s = line_.ReadByte(b, kNumberIdleSeconds);
      if (s == TStatus::Timeout) break;
      if (s != TStatus::Ok) return Lost(s, what);
      text.push_back(static_cast<char>(b));
      // Eleven characters hold a sign and ten digits, the longest text an int can have.
      if (text.size() > 11) return Fail(what + " is too long: '" + Printable(text) + "'");
    }
    const size_t digits_from = text[0] == '-' ? 1 : 0;
    // An optional sign, then at least four characters that must all be digits. "0768" gives 768;
    // "-001" and "12a4" fail.
    bool ok = text.size() - digits_from >= 4;
    for (size_t i = digits_from; i < text.size(); ++i) ok = ok && text[i] >= '0' && text[i] <= '9';
    if (!ok) return Fail(what + " is not a number of four digits: '" + Printable(text) + "'");
    try {
      // stoi throws for values beyond int, such as "9999999999", and that is reported as out of
      // range.
      value = std::stoi(text);
    } catch (const std::exception&) {
      return Fail(what + " is out of range: '" + text + "'");
    }
    return true;
  }

  // A set version_record is sent as is. Otherwise serial 01,02,03 is used: model "X", sw {1,2,10}
  // and hw {3} give "01,02,03,X,01,02,0A,03".
  std::string VersionRecord() const {
    if (!c_.version_record.empty()) return c_.version_record;
    std::string r = "01,02,03," + c_.model;
    for (const int v : c_.sw) r += "," + Hex2(v);
    for (const int v : c_.hw) r += "," + Hex2(v);
    return r;
  }

  // The version record; accepted tells whether the PC answered "ack". Silence
  // is the PC's refusal, not an error.
  bool SendVersion(bool& accepted) {
    accepted = false;
    if (!SendLine("REQUEST_VERSION:" + VersionRecord())) return false;
    std::string word;
    const TStatus s = ReadWord(word, 3, c_.ack_timeout_seconds);
    // Nothing at all within ack_timeout_seconds is a refusal: refused is set, accepted stays false
    // and the call succeeds. A partial word is an error instead.
    if (s == TStatus::Timeout && word.empty()) {
      Update([](TSimResult& r) { r.refused = true; });
      return true;
    }
    if (s != TStatus::Ok) return Lost(s, "ack (got '" + Printable(word) + "')", c_.ack_timeout_seconds);
    if (word != "ack") return Fail("the answer to the version record is '" + Printable(word) + "', not ack");
    accepted = true;
    return true;
  }

  // ---- Download (upgrade and database download): the target asks, the PC serves.

  bool Download() {
    const bool db = c_.transfer == TSimConfig::Transfer::DbDownload;
    // A database download needs a database that is non-empty and a multiple of 1024 bytes.
    if (db && (database_.empty() || database_.size() % kBlock != 0))
      return Fail("the database must be whole blocks of 1024 bytes");
    if (!SendLine("REQUEST_DOWNLOAD")) return false;
    int start = 0, count = 0;
    if (!Ask("REQUEST_START_BLOCK", start) || !Ask("REQUEST_BLOCK", count)) return false;
    Update([&](TSimResult& r) {
      r.start_block = start;
      r.block_count = count;
    });
    // The PC announces the geometry of a packed file's header, which says
    // nothing about its contents: the target knows its own area.
    int blocks = count;
    // For a database the block count comes from its size, whatever the PC announced. For an
    // upgrade the PC's count is used once range-checked; a count of 0 requests no blocks and
    // expects a total checksum of 0.
    if (db) {
      blocks = static_cast<int>(database_.size() / kBlock);
    } else if (count < 0 || count > kMaxBlocks) {
      return Fail("block count " + std::to_string(count) + " is out of range");
    }

    uint8_t total = 0;
    std::vector<uint8_t> image;
    for (int i = 0; i < blocks; ++i) {
      // Negative values disable these. unplug_after_blocks 2 unplugs before block 2, after blocks
      // 0 and 1 have arrived.
      if (c_.unplug_after_blocks >= 0 && i >= c_.unplug_after_blocks) return Unplug();
      if (c_.stall_after_blocks >= 0 && i >= c_.stall_after_blocks) return Fail("stalled");
      std::vector<uint8_t> frame, rejected;
      // A wrong frame checksum fails at once, with no retry. A block in reject_blocks is refused
      // once: its good frame is kept, 1024DOWN_ERR goes out, the block is requested again, and the
      // second copy must match byte for byte.
      for (;;) {
        if (!SendLine("REQUEST_1024DOWN")) return false;
        const TStatus s = line_.ReadExact(frame, kFrame, c_.timeout_seconds);
        if (s != TStatus::Ok)
          return Lost(s, "block " + std::to_string(i) + " (" + std::to_string(frame.size()) + " of 1025 bytes came)");
        if (!LineTime(frame.size())) return false;
        const uint8_t sum = Sum(frame.data(), kBlock);
        if (sum != frame[kBlock])
          return Fail("block " + std::to_string(i) + ": checksum byte " + Hex2(frame[kBlock]) + ", the data sum to " +
                      Hex2(sum));
        if (!rejected.empty()) {
          if (frame != rejected) return Fail("block " + std::to_string(i) + " came back different after 1024DOWN_ERR");
          break;
        }
        if (c_.reject_blocks.count(i) == 0) break;
        rejected = frame;
        Update([](TSimResult& r) { ++r.resends; });
        if (!SendLine("1024DOWN_ERR:" + Number4(i))) return false;
      }
      // A running sum of all data bytes modulo 256, compared with the PC's single total checksum
      // byte.
      total = static_cast<uint8_t>(total + Sum(frame.data(), kBlock));
      image.insert(image.end(), frame.begin(), frame.begin() + kBlock);
      Update([&](TSimResult& r) {
        r.blocks_received = i + 1;
        // r.image grows as the run goes, while the local image is kept only for the database
        // comparison at the end.
        r.image.insert(r.image.end(), frame.begin(), frame.begin() + kBlock);
      });
      if (!SendLine("1024DOWN_SUCCESS")) return false;
    }

    if (!SendLine("REQUEST_TOTALCRC")) return false;
    uint8_t got = 0;
    if (!Lost(line_.ReadByte(got, c_.timeout_seconds), "total checksum")) return false;
    const bool total_ok = got == total;
    Update([&](TSimResult& r) { r.total_checksum_ok = total_ok; });
    if (!total_ok) {
      // If this send fails, it records its own error first, and Fail then keeps that one.
      SendLine("RESPONSE_DOWNLOAD_FAIL");
      return Fail("total checksum byte " + Hex2(got) + ", the blocks sum to " + Hex2(total));
    }
    if (c_.fail_download) {
      SendLine("RESPONSE_DOWNLOAD_FAIL");
      return Fail("the download failed on demand");
    }
    for (const char* text : {"DOWN_SUCCESS", "RAMCRC_SUCCESS", "FLASH_WRITE"})
      if (!SendLine(text)) return false;
    // One progress line per four blocks, rounded up: 10 blocks give (10+3)/4 = 3 lines.
    for (int i = 0; i < (blocks + 3) / 4; ++i) {
      if (c_.flash_write_seconds > 0 && !line_.Pause(c_.flash_write_seconds)) return Lost(TStatus::Stopped, "");
      if (!SendLine("4096FLASH_WRITE")) return false;
    }
    if (c_.fail_flash_check) {
      SendLine("BAD CRC : Flash image !!");
      return Fail("the flash check failed on demand");
    }
    if (!SendLine("FLASHCRC_SUCCESS") || !SendLine("UPGRADE_SUCCESS")) return false;
    if (c_.send_no_acknowledge) {
      // The target leaves its boot loader a moment later.
      if (!line_.Pause(c_.no_acknowledge_delay_seconds)) return Lost(TStatus::Stopped, "");
      if (!SendLine("NO_ACKNOWLEDGE with PC.")) return false;
    }
    // Only a database download is compared; an upgrade leaves database_matches false.
    const bool matches = db && image == database_;
    Update([&](TSimResult& r) {
      r.finished = true;
      r.database_matches = matches;
    });
    return true;
  }

  // ---- Upload: the PC asks for each block, the target sends frames.

  bool ExpectLine(const std::string& expected) {
    // Every line read is recorded before it is checked, the wrong ones included.
    std::string line;
    bool too_long = false;
    const TStatus s = line_.ReadLine(line, c_.timeout_seconds, kLineCap, too_long);
    if (s != TStatus::Ok) return Lost(s, "line " + expected + " (got '" + Printable(line) + "')");
    Update([&](TSimResult& r) { r.lines_received.push_back(line); });
    if (too_long) return Fail("the PC sent an overlong line: '" + Printable(line) + "...'");
    if (line != expected) return Fail("expected " + expected + ", the PC sent '" + Printable(line) + "'");
    return true;
  }

  // Split mode 1 writes byte by byte with 20 µs pauses, 2 writes in two parts, 3 writes in random
  // pieces, and any other value in one write.
  bool SendFrame(const uint8_t* data, uint8_t checksum) {
    std::vector<uint8_t> frame(data, data + kBlock);
    frame.push_back(checksum);
    switch (c_.frame_split) {
      case 1:
        for (const uint8_t b : frame) {
          if (!SendRaw(&b, 1)) return false;
          if (!line_.Pause(20e-6)) return Lost(TStatus::Stopped, "");
        }
        return true;
      case 2: {
        // The checksum travels with the last data bytes.
        constexpr size_t kHead = kBlock - 24;
        if (!SendRaw(frame.data(), kHead)) return false;
        if (!line_.Pause(0.002)) return Lost(TStatus::Stopped, "");
        return SendRaw(frame.data() + kHead, frame.size() - kHead);
      }
      case 3: {
        // Pieces of 1 to 600 bytes with pauses of 0 to 2 ms, both drawn from the run's rng.
        std::uniform_int_distribution<size_t> piece(1, 600);
        std::uniform_int_distribution<int> pause_us(0, 2000);
        for (size_t pos = 0; pos < frame.size();) {
          const size_t n = std::min(piece(rng_), frame.size() - pos);
          if (!SendRaw(frame.data() + pos, n)) return false;
          pos += n;
          if (!line_.Pause(pause_us(rng_) * 1e-6)) return Lost(TStatus::Stopped, "");
        }
        return true;
      }
      default:
        return SendRaw(frame);
    }
  }

  bool Upload() {
    const int first = AreaStart(c_.flash_mb);
    const int blocks = AreaBlocks(c_.flash_mb);
    // The database must hold the area plus one EEPROM block. For flash_mb 2 that is 257 × 1024 =
    // 263168 bytes; other sizes need 193 × 1024 = 197632.
    if (database_.size() != static_cast<size_t>(blocks + 1) * kBlock)
      return Fail("the database holds " + std::to_string(database_.size()) + " bytes, the area and EEPROM need " +
                  std::to_string((blocks + 1) * kBlock));
    // The target opens with ack and then waits for the PC's REQUEST_DOWNLOAD.
    if (!SendLine("ack") || !ExpectLine("REQUEST_DOWNLOAD")) return false;
    for (int k = 0; k < blocks; ++k) {
      // Requests name absolute blocks: on a 2 MB flash, k = 0 is "1024" and k = 5 is "1029".
      const std::string nnnn = Number4(first + k);
      if (!ExpectLine("REQUEST_1024DOWN:" + nnnn)) return false;
      if (c_.unplug_after_blocks >= 0 && k >= c_.unplug_after_blocks) return Unplug();
      if (c_.stall_after_blocks >= 0 && k >= c_.stall_after_blocks) return Fail("stalled");
      const uint8_t* data = database_.data() + static_cast<size_t>(k) * kBlock;
      const uint8_t sum = Sum(data, kBlock);
      // A bad frame carries the sum plus one. The PC must answer 1024DOWN_ERR and request the
      // block again before the good frame is sent.
      if (c_.bad_checksum_blocks.count(k) != 0) {
        if (!SendFrame(data, static_cast<uint8_t>(sum + 1)) || !ExpectLine("1024DOWN_ERR:" + nnnn) ||
            !ExpectLine("REQUEST_1024DOWN:" + nnnn))
          return false;
        Update([](TSimResult& r) { ++r.resends; });
      }
      if (!SendFrame(data, sum) || !ExpectLine("1024DOWN_SUCCESS:" + nnnn)) return false;
      Update([&](TSimResult& r) {
        ++r.blocks_received;
        r.image.insert(r.image.end(), data, data + kBlock);
      });
    }
    // In an upload the target only listens here and sends no total checksum of its own.
    for (const char* text : {"REQUEST_TOTALCRC", "DOWN_SUCCESS", "REQUEST_E2PROM"})
      if (!ExpectLine(text)) return false;
    // The last block of the database is the EEPROM frame. It goes into r.image but is not counted
    // in blocks_received.
    const uint8_t* eeprom = database_.data() + static_cast<size_t>(blocks) * kBlock;
    const uint8_t sum = Sum(eeprom, kBlock);
    if (c_.bad_eeprom_once) {
      // After the error line the frame is sent again without waiting for a new request.
      if (!SendFrame(eeprom, static_cast<uint8_t>(sum + 1)) || !ExpectLine("E2PROMDOWN_ERROR")) return false;
      Update([](TSimResult& r) { ++r.resends; });
    }
    if (!SendFrame(eeprom, sum) || !ExpectLine("E2PROMDOWN_SUCCESS")) return false;
    Update([&](TSimResult& r) {
      r.image.insert(r.image.end(), eeprom, eeprom + kBlock);
      r.finished = true;
    });
    return true;
  }

  // References into the owning Impl; the mutex guards result_ and stop_reason_ against the owner's
  // thread.
  const TSimConfig& c_;
  const std::vector<uint8_t>& database_;
  TPtyLine& line_;
  std::mutex& mutex_;
  TSimResult& result_;
  const std::string& stop_reason_;
  const int run_;
  std::mt19937 rng_;
};

struct TSimTarget::Impl {
  // The database initialiser reads config, so config must stay declared before database. An empty
  // config.database is replaced by MakeDatabase for the area's block count and the seed.
  explicit Impl(TSimConfig c)
      : config(std::move(c)),
        database(config.database.empty() ? MakeDatabase(AreaBlocks(config.flash_mb), config.seed)
                                         : config.database) {
    // The line is given the flag that StopThread raises before it joins the run's thread.
    line.SetStopFlag(&stop);
  }

  void Run(int run) {
    TScript script(config, database, line, mutex, result, stop_reason, run);
    script.Play();
    {
      std::lock_guard<std::mutex> lock(mutex);
      // A run that returns with no finish, no refusal and no error gets "the run ended early".
      // done is set last, and then waiters are woken.
      if (!result.finished && !result.refused && result.error.empty()) result.error = "the run ended early";
      done = true;
    }
    changed.notify_all();
  }

  // Ends a running run; why becomes its error unless it ends by itself first.
  void StopThread(const std::string& why) {
    // With no run thread, nothing happens and the reason is not stored. The reason is stored
    // before the flag so Lost can read it, and stop is cleared after the join so the next run
    // starts unstopped.
    if (!thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop_reason = why;
    }
    stop = true;
    thread.join();
    stop = false;
  }

  // Changed only between runs.
  TSimConfig config;
  std::vector<uint8_t> database;
  TPtyLine line;
  std::thread thread;
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex.
  TSimResult result;
  bool done = false;
  std::string stop_reason;
  // Used by the owner's thread only.
  bool hung_up = false;
  // Counts started runs; runs after the first drain the line before they wait for a poll.
  int runs = 0;
};

TSimTarget::TSimTarget(TSimConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

TSimTarget::~TSimTarget() { Stop(); }

const std::string& TSimTarget::SlavePath() const { return impl_->line.SlavePath(); }

void TSimTarget::Start() {
  Impl& d = *impl_;
  // A run still going makes Start return with no change; a finished one is joined first.
  if (d.thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(d.mutex);
      if (!d.done) return;  // still running
    }
    d.thread.join();
  }
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.result = TSimResult{};
    d.stop_reason.clear();
    // After Hangup, every Start ends at once with "hung up" and starts no thread.
    if (d.hung_up) {
      d.result.error = "hung up";
      d.done = true;
    } else {
      d.done = false;
    }
  }
  if (d.hung_up) {
    d.changed.notify_all();
    return;
  }
  const int run = ++d.runs;
  // The box's thread takes no signals: a stop request (SIGINT, SIGTERM) is
  // for the program's own thread, which may be reading it as data.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // The new thread inherits the full signal mask, and the caller's mask is restored right after. d
  // stays valid because the destructor stops and joins this thread.
  d.thread = std::thread([&d, run] { d.Run(run); });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void TSimTarget::Stop() { impl_->StopThread("stopped"); }

void TSimTarget::Start(TSimConfig config) {
  Impl& d = *impl_;
  if (d.thread.joinable()) {
    // Config and database are replaced only when no run is going; otherwise the call does nothing.
    if (!Done()) return;  // still running
    d.thread.join();
  }
  // The database is built from the argument before the argument is moved into d.config.
  d.database = config.database.empty() ? MakeDatabase(AreaBlocks(config.flash_mb), config.seed) : config.database;
  d.config = std::move(config);
  Start();
}

// True once the run has ended, false on time-out.
bool TSimTarget::Wait(double seconds) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return impl_->done; });
}

bool TSimTarget::Done() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->done;
}

// Ends the run with reason "hung up", closes the line and marks the box, so later Starts end at
// once. A run that already ended keeps its result; the !done case covers a box whose run never
// started.
void TSimTarget::Hangup() {
  Impl& d = *impl_;
  d.StopThread("hung up");
  d.line.Close();
  d.hung_up = true;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.done) {
      if (d.result.error.empty() && !d.result.finished) d.result.error = "hung up";
      d.done = true;
    }
  }
  d.changed.notify_all();
}

bool TSimTarget::WaitUntilRead(double seconds) const { return impl_->line.WaitUntilRead(seconds); }

// A copy taken under the mutex, so it holds together even while a run updates the result.
TSimResult TSimTarget::Result() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->result;
}

// Read without the mutex; config is replaced only by Start(config), and only while no run thread
// is going.
const TSimConfig& TSimTarget::Config() const { return impl_->config; }

const std::vector<uint8_t>& TSimTarget::Database() const { return impl_->database; }

}  // namespace stb::sim
