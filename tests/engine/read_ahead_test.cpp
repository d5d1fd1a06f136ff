// Reading ahead gives a stream's bytes exactly as reading the stream would:
// whatever the size of each read against the size of a piece, up to a short
// read at the end, and from the new place after a reset.
#include "image/read_ahead.h"

#include "test_support.h"

namespace stb::testing {
namespace {

TEST(ReadAhead, GivesTheStreamsBytesWhateverTheReadSize) {
  ScratchDir dir;
  const std::string name = dir / "data.bin";
  const std::string bytes = Bytes(2 * TReadAhead::kPiece + 777, 5);
  WriteFile(name, bytes);
  for (const int32_t size : {1, 1000, 1024, TReadAhead::kPiece + 1, 3 * TReadAhead::kPiece}) {
    SCOPED_TRACE(size);
    TFileStream stream(name, TFileStream::Mode::OpenRead);
    TReadAhead ahead;
    std::string got;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    for (;;) {
      const int32_t n = ahead.Read(stream, buffer.data(), size);
      got.append(buffer.begin(), buffer.begin() + n);
      if (n < size) break;
    }
    EXPECT_TRUE(got == bytes) << got.size() << " bytes of " << bytes.size();
    EXPECT_EQ(ahead.Read(stream, buffer.data(), size), 0) << "nothing after the end";
  }
}

TEST(ReadAhead, AResetReadsFromWhereTheStreamWasMoved) {
  ScratchDir dir;
  const std::string name = dir / "data.bin";
  const std::string bytes = Bytes(3000, 9);
  WriteFile(name, bytes);
  TFileStream stream(name, TFileStream::Mode::OpenRead);
  TReadAhead ahead;
  uint8_t block[1024];
  ASSERT_EQ(ahead.Read(stream, block, 1024), 1024);
  stream.Seek(100, TFileStream::Origin::Begin);
  ahead.Reset();
  ASSERT_EQ(ahead.Read(stream, block, 1024), 1024);
  EXPECT_EQ(std::string(block, block + 1024), bytes.substr(100, 1024));
}

}  // namespace
}  // namespace stb::testing
