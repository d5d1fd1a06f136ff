// The converted image header: magic, hexadecimal image code and versions,
// ten-digit start block, type letter, model name ended by a lower-case "x".
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace stb {

// Offsets of the header's fields after the magic.
inline constexpr size_t kImageCodeOffset = 0;
inline constexpr size_t kHwVersionOffset = 6;
inline constexpr size_t kSwVersionOffset = 12;
inline constexpr size_t kStartBlockOffset = 18;
inline constexpr size_t kStartBlockDigits = 10;
inline constexpr size_t kTypeLetterOffset = 28;
inline constexpr size_t kModelNameOffset = 29;
// The longest model name; without its terminator a name takes one more.
inline constexpr size_t kModelNameLimit = 100;

// Block numbers are told to the box in four digits.
inline constexpr int64_t kLastAddressableBlock = 9999;

struct TImageHeaderFields {
  bool magic_ok = false;     // the magic matches
  bool complete = false;     // the file holds the whole header
  std::array<int32_t, 3> image_code{};
  std::array<int32_t, 3> hw_version{};
  std::array<int32_t, 3> sw_version{};
  std::string start_block_text;  // the ten characters of the start block
  std::string image_type;        // "CODE", "DATABASE", "ZDBASE", "LOADER", "ORBEX" or "NONE"
  std::string model_name;
  int32_t header_length = 0;
};

// Reads the header fields from the first 1024 bytes of a file (zero beyond
// its end). file_length is the whole file's length.
TImageHeaderFields ParseImageHeader(const std::array<uint8_t, 1024>& buffer, int64_t file_length,
                                    const std::string& magic);

// The type name of a type letter.
std::string ImageTypeForLetter(const std::string& letter);

// The blocks of a payload: its size rounded up to whole blocks and their
// count rounded up to a multiple of four. In 64 bits, so that no file size
// wraps; a negative size (a payload cut short) rounds toward zero.
struct TBlockGeometry {
  int64_t rounded_payload = 0;
  int64_t block_count = 0;
};
TBlockGeometry ComputeBlockGeometry(int64_t payload_size);

// Whether the box can be served block_count blocks from start_block: every
// block number, and the count, fit the four digits of the protocol.
bool FitsBlockNumbers(int64_t start_block, int64_t block_count);
// The log line of a file that does not fit.
std::string BlockLimitLine(const std::string& file, int64_t start_block, int64_t block_count);

}  // namespace stb
