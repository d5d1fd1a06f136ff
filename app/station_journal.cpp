/*
 * Writes the station's journal: one JSON object per line for each finished box, built by
 * JournalLine from the TBoxRecord with TObject and JsonString, and appended by TJournal to a file
 * opened for appending. Times are written in UTC with milliseconds, while the default file name
 * uses the local date.
 */
#include "app/station_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace stb::app {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // Lead bytes F0 to F4 start four bytes, E0 to EF three, and C2 to DF two. ASCII, continuation
  // bytes, C0, C1, and F5 and above give 0, as does a sequence cut off by the end of s. Example:
  // C3 A9 gives 2.
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (c >= 0xF5 || n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (c == 0xED && b(i + 1) >= 0xA0) return 0;
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;
  if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
  return n;
}

std::string Hex(const std::array<int32_t, 3>& v) {
  char text[16];
  // Only the low byte of each value is printed, so -1 shows as FF and 256 as 00.
  std::snprintf(text, sizeof text, "%02X.%02X.%02X", v[0] & 0xFF, v[1] & 0xFF, v[2] & 0xFF);
  return text;
}

// Builds one flat or nested JSON object, field by field.
class TObject {
 public:
  TObject& Str(const char* key, const std::string& v) { return Raw(key, JsonString(v)); }
  TObject& Num(const char* key, int64_t v) { return Raw(key, std::to_string(v)); }
  TObject& Real(const char* key, double v) {
    char text[32];
    // Three decimals: 12.3456 becomes "12.346".
    std::snprintf(text, sizeof text, "%.3f", v);
    return Raw(key, text);
  }
  TObject& Bool(const char* key, bool v) { return Raw(key, v ? "true" : "false"); }
  // The first field opens the object and each later one adds a comma; Text closes it, and an
  // object with no field is {}. Keys are escaped like values.
  TObject& Raw(const char* key, const std::string& json) {
    text_ += text_.empty() ? "{" : ",";
    text_ += JsonString(key) + ":" + json;
    return *this;
  }
  std::string Text() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

}  // namespace

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (const size_t n = c >= 0x80 ? Utf8Length(s, i) : 0; n > 0) {
      out.append(s, i, n);
      // i advances past the whole sequence, so its continuation bytes are not escaped one by one.
      i += n;
      continue;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", c);
      out += esc;
    }
    ++i;
  }
  return out + "\"";
}

std::string IsoTime(TWallTime t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Floor division for times before 1970: ms -1500 gives seconds -2 and a millisecond part of 500,
  // so the time reads 1969-12-31T23:59:58.500Z.
  const std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(((ms % 1000) + 1000) % 1000));
  return text;
}

std::string DefaultJournalName(TWallTime t) {
  // The file name uses the local date, so stations started on different days write to different
  // journals.
  const std::time_t secs = TWallClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "station-%04d%02d%02d.jsonl", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

std::string JournalLine(const TBoxRecord& r) {
  TObject usb;
  // A port without a known USB identity gets "usb":null rather than an empty object.
  if (r.usb.Known()) {
    usb.Str("vendor", r.usb.vendor).Str("product", r.usb.product).Str("serial", r.usb.serial);
    usb.Str("name", r.usb.name).Str("description", r.usb.description);
  }
  TObject image;
  image.Str("file", r.image.file).Bool("header", r.image.has_header);
  // Header fields are written only when the image has a header; the block count and payload size
  // always are.
  if (r.image.has_header) {
    image.Str("model", r.image.model).Str("code", Hex(r.image.code)).Str("hw", Hex(r.image.hw));
    image.Str("sw", Hex(r.image.sw)).Str("type", r.image.type).Num("start_block", r.image.start_block);
  }
  image.Num("blocks", r.image.block_count).Num("payload", r.image.payload_size);
  TObject box;
  box.Str("record", r.box.record).Str("model", r.box.model).Str("hw", r.box.hw).Str("sw", r.box.sw);
  TObject line;
  line.Str("started", IsoTime(r.started)).Str("ended", IsoTime(r.ended)).Real("seconds", r.Seconds());
  line.Str("port", r.port).Raw("usb", r.usb.Known() ? usb.Text() : "null").Str("transfer", r.transfer);
  line.Raw("image", image.Text()).Raw("box", box.Text());
  line.Str("result", r.done ? "done" : "failed").Str("reason", r.reason).Str("detail", r.detail);
  // The file field is left out when it is empty.
  if (!r.file.empty()) line.Str("file", r.file);
  line.Num("blocks", r.blocks).Num("retries", r.retries).Num("bytes", r.bytes);
  return line.Text();
}

TJournal::TJournal(const std::string& path) : path_(path) {
  // O_APPEND makes each write land at the end even with other writers, and O_CLOEXEC keeps the
  // descriptor out of child processes. A failure throws, which Start turns into its error.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error("Cannot open journal " + path + ": " + std::strerror(errno));
}

TJournal::~TJournal() {
  if (fd_ >= 0) ::close(fd_);
}

bool TJournal::Append(const TBoxRecord& r, std::string& error) {
  const std::string line = JournalLine(r) + "\n";
  // One write: with O_APPEND the line lands whole at the end, after any
  // other writer's lines.
  ssize_t n = -1;
  do {
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) {
    // On the disk before the next box: a power cut keeps the finished boxes.
    ::fdatasync(fd_);
    return true;
  }
  error = "Cannot write journal " + path_ + ": " + (n < 0 ? std::strerror(errno) : "short write");
  return false;
}

}  // namespace stb::app
