// Test data for the simulated target: converted images and database contents
// that exercise every case of the run-length packing.
#include <array>
#include <cstdio>
#include <random>

#include "sim/sim_target.h"

namespace stb::sim {

namespace {

constexpr size_t kBlock = 1024;
constexpr uint8_t kMarker = 0xAA;

std::string Hex2(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02X", value);
  return buffer;
}

// Fills one block from the front; writes past its end are cut off.
class TBlockWriter {
 public:
  explicit TBlockWriter(std::array<uint8_t, kBlock>& block) : block_(block) {}
  size_t Position() const { return n_; }
  bool Full() const { return n_ >= kBlock; }
  void Put(uint8_t value, size_t count = 1) {
    for (; count > 0 && n_ < kBlock; --count) block_[n_++] = value;
  }
  // The byte before the write position (none at the start).
  int Last() const { return n_ == 0 ? -1 : block_[n_ - 1]; }

 private:
  std::array<uint8_t, kBlock>& block_;
  size_t n_ = 0;
};

using TRng = std::mt19937;

uint8_t AnyByte(TRng& rng) { return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng)); }

// A byte other than the ones given (-1: no restriction).
uint8_t ByteOtherThan(TRng& rng, int a, int b = -1) {
  for (;;) {
    const uint8_t v = AnyByte(rng);
    if (v != a && v != b) return v;
  }
}

size_t Between(TRng& rng, size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); }

bool OneIn(TRng& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng) == 0; }

enum class TShape { Uniform, Runs, LoneMarkers, MarkerRuns, Pairs, Random, Mixed };
constexpr int kShapes = 7;

// Each generator writes until the block is filled up to `end`.

void FillRuns(TBlockWriter& w, TRng& rng, size_t end, bool long_first) {
  // Lengths around the one- and two-byte boundaries of the count, and a few
  // whole-block-sized ones.
  static constexpr size_t kLengths[] = {2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 100, 255, 256, 257, 300, 511, 512, 700, 1023};
  bool first = long_first;
  while (w.Position() < end) {
    size_t length = OneIn(rng, 3) ? kLengths[Between(rng, 0, std::size(kLengths) - 1)] : Between(rng, 2, 40);
    if (first) length = 300;
    first = false;
    w.Put(ByteOtherThan(rng, w.Last()), std::min(length, end - w.Position()));
  }
}

void FillLoneMarkers(TBlockWriter& w, TRng& rng, size_t end) {
  // AA 00 00 00, AA FF FF, AA followed by a literal, and so on.
  while (w.Position() < end) {
    if (w.Last() == kMarker) w.Put(ByteOtherThan(rng, kMarker));
    w.Put(kMarker);
    const int pick = static_cast<int>(Between(rng, 0, 5));
    const uint8_t v = pick == 0 ? 0x00 : pick == 1 ? 0xFF : ByteOtherThan(rng, kMarker);
    if (pick == 5)
      w.Put(v);  // lone marker before a literal
    else
      w.Put(v, OneIn(rng, 8) ? 300 : Between(rng, 2, 5));
    if (OneIn(rng, 2)) w.Put(ByteOtherThan(rng, kMarker, w.Last()));
  }
}

void FillMarkerRuns(TBlockWriter& w, TRng& rng, size_t end) {
  while (w.Position() < end) {
    w.Put(kMarker, OneIn(rng, 10) ? 300 : Between(rng, 2, 9));
    const uint8_t x = ByteOtherThan(rng, kMarker);
    w.Put(x, Between(rng, 1, 2));
  }
}

void FillPairs(TBlockWriter& w, TRng& rng, size_t end) {
  // The worst case of the packing: every two bytes become a six-byte token.
  while (w.Position() < end) w.Put(ByteOtherThan(rng, w.Last()), 2);
}

void FillRandom(TBlockWriter& w, TRng& rng, size_t end) {
  while (w.Position() < end) w.Put(AnyByte(rng));
}

void FillBlock(std::array<uint8_t, kBlock>& block, TShape shape, TRng& rng, bool long_first) {
  TBlockWriter w(block);
  switch (shape) {
    case TShape::Uniform: {
      // 0x01 gives the checksum 0; 0x00 a frame that starts with a zero.
      static constexpr uint8_t kValues[] = {0x00, 0xFF, kMarker, 0x01};
      const size_t pick = Between(rng, 0, std::size(kValues));
      w.Put(pick < std::size(kValues) ? kValues[pick] : AnyByte(rng), kBlock);
      break;
    }
    case TShape::Runs:
      FillRuns(w, rng, kBlock, long_first);
      break;
    case TShape::LoneMarkers:
      FillLoneMarkers(w, rng, kBlock);
      break;
    case TShape::MarkerRuns:
      FillMarkerRuns(w, rng, kBlock);
      break;
    case TShape::Pairs:
      FillPairs(w, rng, kBlock);
      break;
    case TShape::Random:
      FillRandom(w, rng, kBlock);
      break;
    case TShape::Mixed:
      while (!w.Full()) {
        const size_t end = std::min(kBlock, w.Position() + Between(rng, 1, 200));
        switch (Between(rng, 0, 4)) {
          case 0:
            FillRuns(w, rng, end, false);
            break;
          case 1:
            FillLoneMarkers(w, rng, end);
            break;
          case 2:
            FillMarkerRuns(w, rng, end);
            break;
          case 3:
            FillPairs(w, rng, end);
            break;
          default:
            FillRandom(w, rng, end);
            break;
        }
      }
      break;
  }
}

}  // namespace

std::vector<uint8_t> MakeImage(const std::string& model, std::array<int, 3> code, std::array<int, 3> hw,
                               std::array<int, 3> sw, int start_block, char type_letter,
                               const std::vector<uint8_t>& payload, const std::string& magic) {
  std::string header = magic;
  for (const auto* values : {&code, &hw, &sw})
    for (const int v : *values) header += Hex2(v);
  char start[32];
  std::snprintf(start, sizeof start, "%010d", start_block);
  header += start;
  header += type_letter;
  header += model;
  header += 'x';
  std::vector<uint8_t> image(header.begin(), header.end());
  image.insert(image.end(), payload.begin(), payload.end());
  return image;
}

std::vector<uint8_t> MakeDatabase(int blocks, uint32_t seed) {
  if (blocks < 0) blocks = 0;
  TRng rng(seed);
  std::vector<uint8_t> data;
  data.reserve((static_cast<size_t>(blocks) + 1) * kBlock);
  std::array<uint8_t, kBlock> block{};
  for (int b = 0; b <= blocks; ++b) {
    // The shapes take turns; the EEPROM frame, last, is mixed.
    const TShape shape =
        b == blocks ? TShape::Mixed : static_cast<TShape>((static_cast<uint32_t>(b) + seed) % kShapes);
    FillBlock(block, shape, rng, b % 2 == 0);
    data.insert(data.end(), block.begin(), block.end());
  }
  return data;
}

}  // namespace stb::sim
