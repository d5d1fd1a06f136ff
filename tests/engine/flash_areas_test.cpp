// The flash size that the target reports and the block ranges chosen from it.
#include "test_support.h"

namespace stb::testing {
namespace {

class FlashAreasTest : public FormTest {};

// Byte 4 of the flash information decides the size. 0x21 gives size 1 and the 2M line; 0x11 gives
// size 0 with the plain 1M line; any other value gives size 0 with the "Default 1M" line. Each
// case then runs SelectDbArea to show the area that size leads to: size 1 starts at block 1024
// with 256 blocks, size 0 at 768 with 192.
TEST_F(FlashAreasTest, DecodeFlashInfoSetsTheSizeAndSelectsTheCodeArea) {
  const struct {
    uint8_t byte4;
    uint8_t earlier_size;
    uint8_t size;
    const char* line;
    int32_t db_start, db_count;
  } cases[] = {
      {0x21, 0, 1, "Target 2M Flash.", 1024, 256},
      {0x11, 1, 0, "Target 1M Flash.", 768, 192},
      {0x00, 1, 0, "Target Default 1M Flash.", 768, 192},
      {0x12, 1, 0, "Target Default 1M Flash.", 768, 192},
      {0xFF, 0, 0, "Target Default 1M Flash.", 768, 192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte4));
    // Every other byte holds 0x21, the 2M value, so a result can only come from byte 4.
    frm->FBlock.fill(0x21);  // only byte 4 counts
    frm->FBlock[4] = c.byte4;
    // The earlier size is set opposite to the expected one wherever the cases allow, so a decode
    // that left FFlashSize alone would fail.
    frm->FFlashSize = c.earlier_size;
    // Non-zero values show that DecodeFlashInfo zeroes the start and current block but leaves the
    // block count.
    frm->FStartBlock = 7;
    frm->FCurrentBlock = 9;
    frm->FBlockCount = 33;
    frm->Memo2.Clear();

    frm->DecodeFlashInfo();

    EXPECT_EQ(frm->FFlashSize, c.size);
    EXPECT_EQ(Log(), std::vector<std::string>{c.line});
    EXPECT_EQ(frm->FStartBlock, 0);
    EXPECT_EQ(frm->FCurrentBlock, 0);
    EXPECT_EQ(frm->FBlockCount, 33);

    frm->SelectDbArea();
    EXPECT_EQ(frm->FStartBlock, c.db_start);
    EXPECT_EQ(frm->FBlockCount, c.db_count);
    EXPECT_EQ(frm->FCurrentBlock, c.db_start);
  }
}

// FFlashSize is 0 after Create, so SelectDbArea picks the 1M area, the same as a decoded size of
// 0.
TEST_F(FlashAreasTest, BeforeAnyFlashInformationTheDatabaseAreaIsThe1MbOne) {
  frm->Create();
  EXPECT_EQ(frm->FFlashSize, 0);
  frm->SelectDbArea();
  EXPECT_EQ(frm->FStartBlock, 768);
  EXPECT_EQ(frm->FBlockCount, 192);
  EXPECT_EQ(frm->FCurrentBlock, 768);
}

// A 9000-byte payload rounds up to 9216 bytes, or 9 blocks, and then to 12, the next multiple of
// four. The image starts at block 40; SelectCodeArea moves the start and current block to 0 and
// keeps the 12.
TEST_F(FlashAreasTest, SelectCodeAreaKeepsTheBlockCount) {
  WriteFile(*dir / "stb.bin", MakeImage("STB100", Bytes(9000), 'C', "0000000040"));
  StartWith(*dir / "stb.bin");
  ASSERT_EQ(frm->FStartBlock, 40);
  frm->FCurrentBlock = 45;
  frm->SelectCodeArea();
  EXPECT_EQ(frm->FStartBlock, 0);
  EXPECT_EQ(frm->FCurrentBlock, 0);
  EXPECT_EQ(frm->FBlockCount, 12);
}

}  // namespace
}  // namespace stb::testing
