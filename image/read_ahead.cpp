/*
 * Serves each request from a buffered piece of the stream and refills the whole piece with one
 * stream read whenever it runs out.
 */
#include "image/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "platform/hot_path.h"

namespace stb {

STB_HOT int32_t TReadAhead::Read(TFileStream& stream, uint8_t* buffer, int32_t count) {
  int32_t given = 0;
  while (given < count) {
    if (pos_ == end_) {
      // The piece is allocated at the first refill.
      if (piece_.empty()) piece_.resize(kPiece);
      pos_ = 0;
      end_ = stream.Read(piece_.data(), kPiece);
      // At the stream's end or on a failed read, end_ returns to zero, so the next call reads the
      // stream again; the caller gets only what was copied so far.
      if (end_ <= 0) {
        end_ = 0;
        break;
      }
    }
    const int32_t n = std::min(count - given, end_ - pos_);
    std::memcpy(buffer + given, piece_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    given += n;
  }
  return given;
}

}  // namespace stb
