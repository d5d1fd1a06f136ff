// Reads a file stream ahead in large pieces. Serving an image block by block
// then costs one system call per 32 blocks instead of one per block, which
// at the line's pace is most of what the program does between two blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file_stream.h"

namespace stb {

class TReadAhead {
 public:
  static constexpr int32_t kPiece = 32 * 1024;

  // Forgets what was read ahead: the stream is a new one or has moved.
  void Reset() { pos_ = end_ = 0; }
  // The next count bytes of the stream, as TFileStream::Read gives them:
  // fewer only at the stream's end.
  int32_t Read(TFileStream& stream, uint8_t* buffer, int32_t count);

 private:
  std::vector<uint8_t> piece_;
  int32_t pos_ = 0;  // the next byte to give, in piece_
  int32_t end_ = 0;  // the end of what was read into piece_
};

}  // namespace stb
