/*
 * Codes a 1024-byte block into a keyed record of literal bytes and run tokens, and decodes such
 * records back into blocks. PackRecord builds one record. ReadRecord reads a record's five header
 * bytes and then its data, removes the key, and expands the data with UnpackRecordData.
 * DecodeRecordStream repeats ReadRecord until the input ends, counting byte offsets for its error
 * text. DecodeRecords runs that stream over a string held in memory.
 */
#include "dbfile/packing.h"

#include <algorithm>

namespace stb {

namespace {
constexpr uint8_t kMarker = 0xAA;
constexpr int32_t kBlock = 1024;
}  // namespace

int32_t PackRecord(const uint8_t* block, uint8_t* record) {
  record[0] = record[1] = record[2] = 0;
  // Data starts after the three zero bytes and two length bytes. The length is filled in last,
  // once it is known.
  int32_t w = 5;
  bool after_lone_marker = false;
  auto put_run = [&](uint8_t v, int32_t c) {
    // A run of one is a literal. Any longer run, even of two, becomes a six-byte token. For
    // example, 1024 zero bytes give AA AA AA 00 04 00.
    if (c == 1) {
      record[w++] = v;
      after_lone_marker = v == kMarker;
      return;
    }
    // For example, a lone AA followed by three 05 bytes is written AA 05 and then the token AA AA
    // AA 05 00 02.
    if (after_lone_marker) {
      // AA followed by a token would read as a token starting one byte early.
      record[w++] = v;
      --c;
      after_lone_marker = false;
      // A run of two after a lone AA becomes two literals, AA 05 05, with no token.
      if (c == 1) {
        record[w++] = v;
        return;
      }
    }
    record[w++] = kMarker;
    record[w++] = kMarker;
    record[w++] = kMarker;
    record[w++] = v;
    record[w++] = static_cast<uint8_t>(c >> 8);
    record[w++] = static_cast<uint8_t>(c & 0xFF);
    after_lone_marker = false;
  };
  // A run is flushed each time the byte changes. The final run is flushed after the loop.
  uint8_t v = block[0];
  int32_t c = 1;
  for (int32_t i = 1; i < kBlock; ++i) {
    if (block[i] == v) {
      ++c;
    } else {
      put_run(v, c);
      v = block[i];
      c = 1;
    }
  }
  put_run(v, c);
  const int32_t n = w - 5;
  // Only the data is keyed. The zero mark and the length stay readable for ReadRecord.
  ApplyPackKey(record + 5, n);
  record[3] = static_cast<uint8_t>(n >> 8);
  record[4] = static_cast<uint8_t>(n & 0xFF);
  return n + 5;
}

void ApplyPackKey(uint8_t* data, int32_t n) {
  // The key repeats every 16 bytes, so data byte 17 uses key byte 1. XOR undoes itself, so the
  // same call both keys and unkeys.
  for (int32_t i = 0; i < n; ++i) data[i] ^= kPackKeyBytes[static_cast<size_t>(i % 16)];
}

bool UnpackRecordData(const uint8_t* data, int32_t n, uint8_t* block) {
  int32_t j = 0, k = 0;
  while (j < n) {
    // A token is taken only when all six of its bytes are present. Three AA bytes among the last
    // five are read as literals.
    if (j + 6 <= n && data[j] == kMarker && data[j + 1] == kMarker && data[j + 2] == kMarker) {
      const int32_t count = data[j + 4] * 256 + data[j + 5];
      // An oversized count is refused before anything is written. A count of 0 writes nothing.
      if (count > kBlock - k) return false;
      for (int32_t i = 0; i < count; ++i) block[k++] = data[j + 3];
      j += 6;
    } else {
      if (k >= kBlock) return false;
      block[k++] = data[j++];
    }
  }
  // Data that expands to fewer than 1024 bytes fails too.
  return k == kBlock;
}

TRecordStatus ReadRecord(const std::function<int32_t(uint8_t*, int32_t)>& read, uint8_t* area, uint8_t* block,
                         std::string& error) {
  const int32_t got = read(area, 5);
  // No byte at a record's start is a clean end. One to four bytes mean a cut record.
  if (got == 0) return TRecordStatus::End;
  if (got < 5) {
    error = "record cut short";
    return TRecordStatus::Damaged;
  }
  if (area[0] != 0 || area[1] != 0 || area[2] != 0) {
    error = "no record mark";
    return TRecordStatus::Damaged;
  }
  const int32_t n = area[3] * 256 + area[4];
  if (n == 0 || n > kRecordDataLimit) {
    error = "bad record length " + std::to_string(n);
    return TRecordStatus::Damaged;
  }
  // The data overwrites the header bytes at the start of area, which have already been used.
  if (read(area, n) < n) {
    error = "record cut short";
    return TRecordStatus::Damaged;
  }
  ApplyPackKey(area, n);
  if (!UnpackRecordData(area, n, block)) {
    error = "record does not decode to one block";
    return TRecordStatus::Damaged;
  }
  return TRecordStatus::Block;
}

bool DecodeRecordStream(const std::function<int32_t(uint8_t*, int32_t)>& read, uint8_t* area, uint8_t* block,
                        const std::function<void(const uint8_t*)>& on_block, std::string& error) {
  int64_t offset = 0;
  // Counts only positive reads, so start is each record's byte offset. For example, a first record
  // of 5 + 200 bytes puts the second at byte 205.
  auto counted = [&](uint8_t* buffer, int32_t count) {
    const int32_t n = read(buffer, count);
    offset += n > 0 ? n : 0;
    return n;
  };
  for (int index = 0;; ++index) {
    const int64_t start = offset;
    switch (ReadRecord(counted, area, block, error)) {
      case TRecordStatus::End:
        // The end is accepted only after at least one block.
        if (index > 0) return true;
        error = "no records";
        return false;
      case TRecordStatus::Damaged:
        // For example: "record 2 at byte 410: record cut short".
        error = "record " + std::to_string(index) + " at byte " + std::to_string(start) + ": " + error;
        return false;
      case TRecordStatus::Block:
        on_block(block);
        break;
    }
  }
}

bool DecodeRecords(const std::string& records, std::string& plain, std::string& error) {
  plain.clear();
  size_t pos = 0;
  auto read = [&](uint8_t* buffer, int32_t count) {
    // Gives fewer bytes near the end and 0 once everything has been consumed, which ReadRecord
    // takes as End.
    const size_t n = std::min(records.size() - pos, static_cast<size_t>(count));
    std::copy_n(records.data() + pos, n, reinterpret_cast<char*>(buffer));
    pos += n;
    return static_cast<int32_t>(n);
  };
  uint8_t area[5 + kRecordDataLimit];
  uint8_t block[kBlock];
  return DecodeRecordStream(read, area, block,
                            [&](const uint8_t* b) { plain.append(reinterpret_cast<const char*>(b), kBlock); }, error);
}

}  // namespace stb
