// The station's journal: one JSON object per line for each box that ended,
// appended to a file that is never truncated. Each line leaves in a single
// write, so a crash loses at most the line being written.
#pragma once

#include <string>

#include "app/station_model.h"

namespace stb::app {

// A JSON string literal of bytes. Valid UTF-8 is kept; control bytes and
// the bytes of invalid sequences are escaped as \u00XX, so every byte of a
// record as received can be read back.
std::string JsonString(const std::string& bytes);
// "2024-05-01T12:00:01.123Z"
std::string IsoTime(TWallTime t);
// One journal line, without its line feed.
std::string JournalLine(const TBoxRecord& r);
// "station-YYYYMMDD.jsonl" for the local date of t.
std::string DefaultJournalName(TWallTime t);

class TJournal {
 public:
  // Opens (or creates) the file for appending; raises std::runtime_error
  // naming the file and the system's reason.
  explicit TJournal(const std::string& path);
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;
  // Appends the record's line; false (with the reason in error) when the
  // line could not be written whole.
  bool Append(const TBoxRecord& r, std::string& error);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace stb::app
