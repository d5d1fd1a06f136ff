// The packed database file: run-length records under the fixed key, the
// decoder's checks for damage, and the header that the upload writes.
#include <cstring>
#include <random>

#include "dbfile/packing.h"
#include "platform/errors.h"
#include "test_support.h"

namespace stb::testing {
namespace {

using Block = std::vector<uint8_t>;

std::string Str(const Block& b) { return std::string(b.begin(), b.end()); }

// Packs a 1024-byte block; returns the whole record.
std::string Pack(const Block& block) {
  EXPECT_EQ(block.size(), 1024u);
  uint8_t record[5 + kRecordDataLimit];
  const int32_t length = PackRecord(block.data(), record);
  return std::string(reinterpret_cast<const char*>(record), static_cast<size_t>(length));
}

// The data bytes of a record with the key taken off again.
Block Unkeyed(const std::string& record) {
  Block data(record.begin() + 5, record.end());
  ApplyPackKey(data.data(), static_cast<int32_t>(data.size()));
  return data;
}

// A record made of the given unkeyed data bytes.
std::string Record(Block data) {
  const auto n = data.size();
  ApplyPackKey(data.data(), static_cast<int32_t>(n));
  std::string r = {'\0', '\0', '\0', static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
  return r + Str(data);
}

// Concatenates runs of (value, count) into a block.
Block Runs(std::initializer_list<std::pair<uint8_t, int>> runs) {
  Block b;
  for (auto [v, c] : runs) b.insert(b.end(), static_cast<size_t>(c), v);
  return b;
}

Block Pairs(int pairs) {
  Block b;
  for (int i = 0; i < pairs; ++i) b.insert(b.end(), 2, static_cast<uint8_t>(i % 2 ? 0x10 : 0x20));
  return b;
}

Block Alternating(int n, uint8_t a = 0x01, uint8_t b = 0x02) {
  Block out;
  for (int i = 0; i < n; ++i) out.push_back(i % 2 ? b : a);
  return out;
}

Block Concat(Block a, const Block& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Block RandomBlock(uint32_t seed) {
  const std::string s = Bytes(1024, seed);
  return Block(s.begin(), s.end());
}

struct Shape {
  const char* name;
  Block block;
  int n;  // expected data length; 0 when not pinned
};

std::vector<Shape> Shapes() {
  Block no_neighbours;
  for (int i = 0; i < 1024; ++i) no_neighbours.push_back(static_cast<uint8_t>(i));  // passes 0xAA alone
  return {
      {"all equal 00", Runs({{0x00, 1024}}), 6},
      {"all equal AA", Runs({{0xAA, 1024}}), 6},
      {"no equal neighbours", no_neighbours, 1024},
      {"512 pairs", Pairs(512), 3072},
      {"255 pairs then 514 distinct", Concat(Pairs(255), Alternating(514)), 2044},
      {"run of 300", Runs({{0x07, 300}, {0x08, 724}}), 12},
      {"lone AA before a literal", Concat(Runs({{0x01, 1}, {0xAA, 1}, {0x02, 1}}), Runs({{0x03, 1021}})), 0},
      {"runs of AA", Runs({{0xAA, 2}, {0x00, 1}, {0xAA, 3}, {0x01, 500}, {0xAA, 518}}), 0},
      {"lone AA last", Runs({{0x00, 1023}, {0xAA, 1}}), 7},
      {"AA before run of 00", Runs({{0xAA, 1}, {0x00, 3}, {0x11, 1020}}), 14},
      {"AA before run of FF", Runs({{0xAA, 1}, {0xFF, 1023}}), 8},
      {"AA before run of 2", Runs({{0xAA, 1}, {0x00, 2}, {0x11, 1021}}), 9},
      {"AA before run of 3", Runs({{0xAA, 1}, {0x55, 3}, {0x11, 1020}}), 14},
      {"AA before runs, repeated",
       [] {
         Block b;
         while (b.size() < 1024) {
           b.push_back(0xAA);
           b.insert(b.end(), 2 + b.size() % 3, static_cast<uint8_t>(b.size() % 2 ? 0xFF : 0x00));
         }
         b.resize(1024);
         return b;
       }(),
       0},
      {"random", RandomBlock(7), 0},
  };
}

TEST(PackRecord, EveryBlockShapeComesBack) {
  for (const auto& s : Shapes()) {
    SCOPED_TRACE(s.name);
    const std::string record = Pack(s.block);
    ASSERT_GE(record.size(), 6u);
    EXPECT_EQ(record.substr(0, 3), std::string(3, '\0'));
    const size_t n = static_cast<uint8_t>(record[3]) * 256u + static_cast<uint8_t>(record[4]);
    EXPECT_EQ(record.size(), n + 5);
    EXPECT_LE(n, static_cast<size_t>(kRecordDataLimit));
    if (s.n) {
      EXPECT_EQ(n, static_cast<size_t>(s.n));
    }
    std::string plain, error;
    ASSERT_TRUE(DecodeRecords(record, plain, error)) << error;
    EXPECT_EQ(plain, Str(s.block));
  }
}

TEST(PackRecord, ExactDataForSmallCases) {
  const struct {
    const char* name;
    Block block;
    Block data;
  } cases[] = {
      {"all equal", Runs({{0x00, 1024}}), {0xAA, 0xAA, 0xAA, 0x00, 0x04, 0x00}},
      {"run of 300", Runs({{0x07, 300}, {0x08, 724}}),
       {0xAA, 0xAA, 0xAA, 0x07, 0x01, 0x2C, 0xAA, 0xAA, 0xAA, 0x08, 0x02, 0xD4}},
      {"lone AA before a run of three", Runs({{0xAA, 1}, {0x00, 3}, {0x11, 1020}}),
       {0xAA, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0x02, 0xAA, 0xAA, 0xAA, 0x11, 0x03, 0xFC}},
      {"lone AA before a pair", Runs({{0xAA, 1}, {0x00, 2}, {0x11, 1021}}),
       {0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x11, 0x03, 0xFD}},
      {"lone AA before a run of FF", Runs({{0xAA, 1}, {0xFF, 1023}}),
       {0xAA, 0xFF, 0xAA, 0xAA, 0xAA, 0xFF, 0x03, 0xFE}},
      {"lone AA between literals", Runs({{0x01, 1}, {0xAA, 1}, {0x02, 1}, {0x03, 1021}}),
       {0x01, 0xAA, 0x02, 0xAA, 0xAA, 0xAA, 0x03, 0x03, 0xFD}},
      {"lone AA last", Runs({{0x00, 1023}, {0xAA, 1}}), {0xAA, 0xAA, 0xAA, 0x00, 0x03, 0xFF, 0xAA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string record = Pack(c.block);
    EXPECT_EQ(record.substr(0, 5), Record(c.data).substr(0, 5));
    EXPECT_EQ(Unkeyed(record), c.data);
  }
}

TEST(PackRecord, KeyIsAppliedFromItsFirstByteInEveryRecord) {
  // All zero bytes: AA AA AA 00 04 00 under the first six key bytes.
  const std::string record = Pack(Runs({{0x00, 1024}}));
  EXPECT_EQ(record, std::string("\x00\x00\x00\x00\x06\xF0\x69\xBD\x8E\x2D\xF4", 11));
  // A record that is not a multiple of 16 long ahead of another: the second
  // decodes only if its key starts again at byte 0.
  const Block second = RandomBlock(3);
  std::string plain, error;
  ASSERT_TRUE(DecodeRecords(Pack(Runs({{0x00, 1024}})) + Pack(second) + Pack(Runs({{0x00, 1023}, {0xAA, 1}})),
                            plain, error))
      << error;
  EXPECT_EQ(plain, Str(Runs({{0x00, 1024}})) + Str(second) + Str(Runs({{0x00, 1023}, {0xAA, 1}})));
}

TEST(PackRecord, RandomRunsOfAwkwardBytesComeBackWithinTheLimit) {
  // Short runs of the marker and its neighbours are where a token can be
  // mistaken for data or data for a token.
  std::mt19937 rng(12345);
  const uint8_t values[] = {0x00, 0xAA, 0xFF, 0x01, 0x03};
  for (int round = 0; round < 3000; ++round) {
    Block b;
    while (b.size() < 1024) {
      const uint8_t v = values[rng() % 5];
      b.insert(b.end(), 1 + rng() % (round % 2 ? 4 : 40), v);
    }
    b.resize(1024);
    const std::string record = Pack(b);
    ASSERT_LE(record.size(), 5u + kRecordDataLimit);
    std::string plain, error;
    ASSERT_TRUE(DecodeRecords(record, plain, error)) << "round " << round << ": " << error;
    ASSERT_EQ(plain, Str(b)) << "round " << round;
  }
}

TEST(DecodeRecords, NoRecordsIsDamage) {
  // An empty database would be unpacked or served as if it were one.
  std::string plain = "left over", error;
  EXPECT_FALSE(DecodeRecords("", plain, error));
  EXPECT_EQ(plain, "");
  EXPECT_EQ(error, "no records");
}

TEST(DecodeRecords, DamageNamesTheRecordAndItsOffset) {
  const std::string good = Pack(RandomBlock(1));
  std::string plain, error;
  EXPECT_FALSE(DecodeRecords(good + good + std::string("\0\x01\0", 3) + good.substr(3), plain, error));
  EXPECT_EQ(error, "record 2 at byte " + std::to_string(2 * good.size()) + ": no record mark");
}

TEST(DecodeRecords, DamageIsReported) {
  const std::string good = Pack(RandomBlock(1));
  const std::string pairs = Pack(Pairs(512));
  std::string long_record = std::string("\0\0\0\x0C\x01", 5) + std::string(3073, '\x11');
  const struct {
    const char* name;
    std::string records;
  } cases[] = {
      {"record cut short", good.substr(0, good.size() - 1)},
      {"second record cut short", good + pairs.substr(0, 2000)},
      {"cut inside the length", std::string(4, '\0')},
      {"mark not three zero bytes", std::string("\0\0\x01", 3) + good.substr(3)},
      {"bad mark after a good record", good + std::string("\x01\0\0", 3) + good.substr(3)},
      {"length 0", std::string(5, '\0')},
      {"length 0 after a good record", good + std::string(5, '\0')},
      {"length 3073", long_record},
      {"decodes to 1023 bytes", Record({0xAA, 0xAA, 0xAA, 0x00, 0x03, 0xFF})},
      {"decodes to 1025 bytes", Record({0xAA, 0xAA, 0xAA, 0x00, 0x04, 0x00, 0x01})},
      {"token far past the block", Record({0xAA, 0xAA, 0xAA, 0x00, 0xFF, 0xFF})},
      // A lone AA before a run as an older packing wrote it: the token is
      // read one byte early and asks for 0xFF03 copies of AA.
      {"lone AA before a run, unescaped", Record({0xAA, 0xAA, 0xAA, 0xAA, 0xFF, 0x03, 0xFE})},
      {"trailing garbage of two bytes", good + "\x01\x02"},
      {"trailing garbage of five bytes", good + "\x01\x02\x03\x04\x05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain, error;
    EXPECT_FALSE(DecodeRecords(c.records, plain, error));
    EXPECT_FALSE(error.empty());
  }
  // The largest legal length still reads.
  std::string plain, error;
  EXPECT_TRUE(DecodeRecords(good + pairs, plain, error)) << error;
}

// ---- The header written at the start of a packed file.

class DbFileHeader : public FormTest {
 protected:
  // Writes the header for the given model name into a file and returns it.
  std::string WriteHeader(const std::string& model) {
    frm->FImageCode = {0x01, 0x2A, 0xFF};
    frm->FHwVersion = {0x00, 0x0B, 0xC0};
    frm->FSwVersion = {0x7F, 0x80, 0x09};
    frm->FStartBlock = 768;
    frm->edModelName.SetText(model);
    frm->FDbStream = std::make_unique<TFileStream>(*dir / "h.zdf", TFileStream::Mode::Create);
    frm->WriteDbFileHeader();
    frm->FDbStream.reset();
    return ReadFile(*dir / "h.zdf");
  }
};

TEST_F(DbFileHeader, LayoutAndModelNames) {
  frm->Create();
  const std::string n100 = std::string(50, 'A') + std::string(50, 'B');
  const struct {
    std::string model, written;
  } cases[] = {
      {"", "?"},
      {"STB100", "STB100"},
      {"xbox", "xbo"},
      {"x", "x"},
      {"maxi", "ma"},
      {n100, n100},
      {n100 + "C", n100},
      {n100 + std::string(40, 'D') + "x1", n100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("model \"" + c.model + "\"");
    frm->FImageType = "CODE";
    const std::string header = WriteHeader(c.model);
    EXPECT_EQ(header, "ZELT012AFF000BC07F80090000000768S" + c.written + "x");
    EXPECT_EQ(frm->FImageType, "ZDBASE");

    // Read back by the image header reader, with a record after it.
    WriteFile(*dir / "h.zdf", header + Pack(RandomBlock(2)));
    frm->FImageCode = frm->FHwVersion = frm->FSwVersion = {0, 0, 0};
    frm->FStartBlock = 0;
    frm->FImageType.clear();
    frm->FFileName = *dir / "h.zdf";
    ASSERT_TRUE(frm->LoadImageHeader()) << LogText();
    EXPECT_EQ(frm->FImageCode, (std::array<int32_t, 3>{0x01, 0x2A, 0xFF}));
    EXPECT_EQ(frm->FHwVersion, (std::array<int32_t, 3>{0x00, 0x0B, 0xC0}));
    EXPECT_EQ(frm->FSwVersion, (std::array<int32_t, 3>{0x7F, 0x80, 0x09}));
    EXPECT_EQ(frm->FStartBlock, 768);
    EXPECT_EQ(frm->FImageType, "ZDBASE");
    EXPECT_EQ(frm->FModelName, c.written);
    EXPECT_EQ(frm->FHeaderLength, static_cast<int32_t>(34 + c.written.size()));
  }
}

TEST_F(DbFileHeader, StartsWithZeltInEveryEdition) {
  for (const char* edition : {"FACTORY", "QUARTZLINE", "VALOTRON"}) {
    SCOPED_TRACE(edition);
    MakeForm(edition);
    frm->Create();
    EXPECT_EQ(WriteHeader("STB100"), "ZELT012AFF000BC07F80090000000768SSTB100x");
  }
}

}  // namespace
}  // namespace stb::testing
