// Loading the converted image header and working out the block geometry.
#include <filesystem>

#include "platform/errors.h"
#include "platform/file_stream.h"
#include "test_support.h"

namespace stb::testing {
namespace {

namespace fs = std::filesystem;
using Triple = std::array<int32_t, 3>;

// Each test starts from a created form. Load puts a file in the temporary directory and runs
// LoadImageHeader on it without the file dialog.
class ImageHeaderTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    frm->Create();
  }
  // Writes the file and loads it as the selected file.
  bool Load(const std::string& bytes, const std::string& name = "image.bin") {
    WriteFile(*dir / name, bytes);
    // Only FFileName is set, not the edit, so LoadImageHeader reads this path directly.
    frm->FFileName = *dir / name;
    return frm->LoadImageHeader();
  }
  // The file is closed again after a load: it can be held once more.
  void ExpectClosed(const std::string& name) {
    // A file held by another stream cannot be opened (see the "held.bin" case below). This open
    // succeeds only if the load released its own stream.
    EXPECT_NO_THROW(TFileStream(*dir / name, TFileStream::Mode::OpenRead));
  }
  // Fields and edits of a loaded file, to show that a later load keeps them.
  struct Snapshot {
    bool has_header;
    Triple code, hw, sw;
    int32_t start, count, payload, header_length;
    std::string type, model, ed_model, ed_hv, ed_sv, ed_type, ed_start;
    // The defaulted equality compares every field, so one EXPECT_EQ covers the whole form state.
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot Take() const {
    const TMainFrm& f = *frm;
    return {f.FHasHeader,         f.FImageCode,         f.FHwVersion,     f.FSwVersion,       f.FStartBlock,
            f.FBlockCount,        f.FPayloadSize,       f.FHeaderLength,  f.FImageType,       f.FModelName,
            f.edModelName.Text(), f.edHV.Text(),        f.edSV.Text(),    f.edType.Text(),    f.edStartBlock.Text()};
  }
  // A first, different file whose values later loads must keep.
  void LoadEarlierFile() {
    // The type, the start block 5, the model and the hex triples 11/22/33 all differ from
    // MakeImage's defaults. A later load that failed to write a field would leave one of these
    // values behind.
    ASSERT_TRUE(Load(MakeImage("OLD1", Bytes(9000), 'D', "0000000005", "ZELT", "111111222222333333"), "old.bin"));
  }
};

// The file holds 5000 bytes: 40 of header and 4960 of payload. 4960 rounds up to 5120, which is 5
// blocks of 1024. That becomes 8 blocks, the next multiple of four, shown as 8 × 1024 = 8192
// bytes.
TEST_F(ImageHeaderTest, ReadsEveryFieldOfAConvertedFile) {
  const std::string bytes = MakeImage("STB100", Bytes(4960));
  ASSERT_EQ(bytes.size(), 5000u);
  frm->Memo2.Add("earlier line");

  ASSERT_TRUE(Load(bytes));

  EXPECT_TRUE(frm->FHasHeader);
  EXPECT_EQ(frm->FImageCode, (Triple{1, 2, 3}));
  EXPECT_EQ(frm->FHwVersion, (Triple{0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(frm->FSwVersion, (Triple{1, 0, 5}));
  EXPECT_EQ(frm->edHV.Text(), "0A.0B.0C");
  EXPECT_EQ(frm->edSV.Text(), "01.00.05");
  EXPECT_EQ(frm->FStartBlock, 0);
  EXPECT_EQ(frm->FImageType, "CODE");
  EXPECT_EQ(frm->edType.Text(), "CODE");
  EXPECT_EQ(frm->FModelName, "STB100");
  EXPECT_EQ(frm->edModelName.Text(), "STB100");
  // 40 = 4 magic bytes + 18 hex digits + 10 start digits + 1 type letter + 6 model characters +
  // the 1-byte terminator.
  EXPECT_EQ(frm->FHeaderLength, 40);
  EXPECT_EQ(frm->FPayloadSize, 5120);
  EXPECT_EQ(frm->FBlockCount, 8);
  EXPECT_EQ(frm->edStartBlock.Text(), "0  (8192 Bytes)");
  EXPECT_EQ(Log(), std::vector<std::string>{"File open O.K.!"});
  ExpectClosed("image.bin");
}

// This edition's magic is 10 characters, 6 more than "ZELT". Every later field moves by 6, so the
// header grows from 40 to 46 while the values read stay the same.
TEST_F(ImageHeaderTest, TheLongerMagicOfItsEditionMovesEveryField) {
  MakeForm("QUARTZLINE");
  frm->Create();
  const std::string bytes = MakeImage("STB100", Bytes(4960), 'L', "0000000003", "QZLQZLQZL1");

  ASSERT_TRUE(Load(bytes));
  EXPECT_EQ(frm->FHeaderLength, 46);
  EXPECT_EQ(frm->FImageCode, (Triple{1, 2, 3}));
  EXPECT_EQ(frm->edHV.Text(), "0A.0B.0C");
  EXPECT_EQ(frm->edSV.Text(), "01.00.05");
  EXPECT_EQ(frm->FStartBlock, 3);
  EXPECT_EQ(frm->FImageType, "LOADER");
  EXPECT_EQ(frm->FModelName, "STB100");
  EXPECT_EQ(frm->FPayloadSize, 5120);
  EXPECT_EQ(frm->edStartBlock.Text(), "3  (8192 Bytes)");

  // The standard magic is not enough for this edition.
  EXPECT_FALSE(Load(MakeImage("STB100", Bytes(4960))));
  // The refusal clears the log down to its one line.
  EXPECT_EQ(Log(), std::vector<std::string>{"This File is not appropriate Image!"});
}

// Payloads round up to whole 1024-byte blocks, and the block count rounds up to a multiple of
// four. 4097 bytes gives 5120 bytes, or 5 blocks, so 8 blocks. 13 × 1024 bytes gives 13 blocks, so
// 16. An empty payload stays at 0. Leading blanks and a sign in the start field are accepted, and
// a negative start is shown as it is.
TEST_F(ImageHeaderTest, RoundsThePayloadToBlocksAndTheBlocksToFours) {
  const struct {
    size_t payload;
    const char* start_field;
    int32_t rounded, blocks;
    const char* shown;
  } cases[] = {
      {4096, "0000000000", 4096, 4, "0  (4096 Bytes)"},
      {4097, "0000000000", 5120, 8, "0  (8192 Bytes)"},
      {1, "0000000000", 1024, 4, "0  (4096 Bytes)"},
      {0, "0000000000", 0, 0, "0  (0 Bytes)"},
      {1024 * 13, "0000000768", 1024 * 13, 16, "768  (16384 Bytes)"},
      {10, "  +0000012", 1024, 4, "12  (4096 Bytes)"},
      {10, "        -5", 1024, 4, "-5  (4096 Bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.payload << " bytes, start " << c.start_field);
    const std::string bytes = MakeImage("STB100", Bytes(c.payload), 'C', c.start_field);
    ASSERT_TRUE(Load(bytes));
    EXPECT_EQ(frm->FPayloadSize, c.rounded);
    EXPECT_EQ(frm->FBlockCount, c.blocks);
    EXPECT_EQ(frm->edStartBlock.Text(), c.shown);
  }
}

// Only the five upper-case letters name a type. A lower-case or unknown letter still loads, as
// NONE, with the model name read as usual.
TEST_F(ImageHeaderTest, TypeLettersAreMatchedExactlyAndAnyLetterIsAccepted) {
  const struct {
    char letter;
    const char* type;
  } cases[] = {{'C', "CODE"},  {'D', "DATABASE"}, {'S', "ZDBASE"}, {'L', "LOADER"},
               {'A', "ORBEX"}, {'c', "NONE"},     {'s', "NONE"},   {'X', "NONE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    ASSERT_TRUE(Load(MakeImage("STB100", Bytes(5000), c.letter)));
    EXPECT_EQ(frm->FImageType, c.type);
    EXPECT_EQ(frm->edType.Text(), c.type);
    EXPECT_EQ(frm->FModelName, "STB100");
  }
}

// The database type has a fixed size of 192 bytes, which rounds to one block
// and four blocks, whatever the file holds.
TEST_F(ImageHeaderTest, TheDatabaseTypeHasAFixedSize) {
  for (size_t payload : {size_t{0}, size_t{1}, size_t{5000}, size_t{300000}}) {
    SCOPED_TRACE(payload);
    ASSERT_TRUE(Load(MakeImage("STB100", Bytes(payload), 'S')));
    EXPECT_EQ(frm->FImageType, "ZDBASE");
    // 192 bytes rounds up to one 1024-byte block and then to four blocks, whatever the payload.
    EXPECT_EQ(frm->FPayloadSize, 1024);
    EXPECT_EQ(frm->FBlockCount, 4);
    EXPECT_EQ(frm->edStartBlock.Text(), "0  (4096 Bytes)");
  }
}

// The name starts 33 bytes into the file, and the header ends just after the terminator. "xmax"
// ends at its second x, so the header is 33 + 3 + 1 = 37 bytes. The search covers at most 101 name
// characters: a 150-character name is cut to 101 and the header is 33 + 101 + 1 = 135.
TEST_F(ImageHeaderTest, TheModelNameEndsAtTheFirstLowerCaseXAfterItsFirstCharacter) {
  const std::string a100(100, 'A'), a101(101, 'A');
  const struct {
    const char* name;
    std::string model;  // written, followed by the terminator "x"
    std::string expected;
    int32_t header_length;
  } cases[] = {
      {"leading x kept", "xmax", "xma", 37},
      {"upper-case X is not a terminator", "AXB", "AXB", 37},
      {"one character", "Q", "Q", 35},
      {"100 characters", a100, a100, 134},
      {"no terminator in reach", a101, a101, 135},
      {"longer name cut", std::string(150, 'B'), std::string(101, 'B'), 135},
      // The terminator is found in the raw bytes, the name is cut at a zero.
      {"zero inside the name", std::string("ST\0B100", 7), "ST", 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload = Bytes(3000, 7);
    const std::string bytes = MakeImage(c.model, payload);
    ASSERT_TRUE(Load(bytes));
    EXPECT_EQ(frm->FModelName, c.expected);
    EXPECT_EQ(frm->edModelName.Text(), c.expected);
    EXPECT_EQ(frm->FHeaderLength, c.header_length);
    // The payload is whatever follows the header, so a longer header shortens it. For the
    // 150-character name the file has 33 + 150 + 1 + 3000 = 3184 bytes. Minus 135 that leaves
    // 3049, which rounds to 3072.
    const int32_t payload_size = static_cast<int32_t>(bytes.size()) - c.header_length;
    EXPECT_EQ(frm->FPayloadSize, (payload_size + 1023) / 1024 * 1024);
  }
}

// The pairs read "0G", "ff", "FF", then "ff", "00", "FF", then "G0", "0a", "7F". A pair that is
// not hexadecimal reads as 0 without stopping the load, and the edits show upper case.
TEST_F(ImageHeaderTest, HexadecimalPairsOfEitherCaseAndInvalidPairs) {
  ASSERT_TRUE(Load(MakeImage("STB100", Bytes(10), 'C', "0000000000", "ZELT", "0GffFF" "ff00FF" "G00a7F")));
  EXPECT_EQ(frm->FImageCode, (Triple{0, 255, 255}));
  EXPECT_EQ(frm->FHwVersion, (Triple{255, 0, 255}));
  EXPECT_EQ(frm->FSwVersion, (Triple{0, 0x0A, 0x7F}));
  EXPECT_EQ(frm->edHV.Text(), "FF.00.FF");
  EXPECT_EQ(frm->edSV.Text(), "00.0A.7F");
}

// The dialog answer drives a full file-open click. The hex triples are already taken from the new
// file when the start field fails to convert. Trailing blanks fail here although leading blanks
// were accepted above.
TEST_F(ImageHeaderTest, AStartBlockThatIsNotAnIntegerStopsTheLoad) {
  // Letters, blanks after the digits, no digits, and a number past 32 bits.
  for (const std::string field : {"00000001x2", "12345     ", "          ", "9999999999", "-         "}) {
    SCOPED_TRACE(field);
    LoadEarlierFile();
    const Snapshot before = Take();
    // Cleared so that the check below shows the failed load set it again.
    frm->FHasHeader = false;
    ui.exceptions.clear();
    const std::string bad = *dir / "bad.bin";
    WriteFile(bad, MakeImage("NEW2", Bytes(500), 'C', field, "ZELT", "0A0B0C" "0D0E0F" "102030"));
    ui.dialog_answers = {bad};

    frm->bbFileOpen.Click();

    EXPECT_EQ(ui.exceptions, std::vector<std::string>{"'" + field + "' is not a valid integer value"});
    EXPECT_EQ(Log(), std::vector<std::string>{"File open O.K.!"});
    EXPECT_TRUE(frm->FHasHeader);
    EXPECT_EQ(frm->FImageCode, (Triple{0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(frm->FHwVersion, (Triple{0x0D, 0x0E, 0x0F}));
    EXPECT_EQ(frm->FSwVersion, (Triple{0x10, 0x20, 0x30}));
    // Everything else is as the earlier file left it.
    Snapshot after = Take();
    // The four fields the failing load did overwrite are copied over, so the comparison checks
    // only the rest.
    after.has_header = before.has_header;
    after.code = before.code;
    after.hw = before.hw;
    after.sw = before.sw;
    EXPECT_EQ(after, before);
    EXPECT_FALSE(port.IsOpen());
    ExpectClosed("bad.bin");
  }
}

// A zero at offset 14 ends the header text inside the hardware triple. The third hardware byte and
// all software bytes read as 0, and the start field is empty, so the conversion throws. The code
// triple and the first two hardware bytes were read before the cut.
TEST_F(ImageHeaderTest, AZeroByteCutsTheHeaderText) {
  LoadEarlierFile();
  std::string bytes = MakeImage("STB100", Bytes(500));
  bytes[4 + 10] = '\0';  // the first digit of the third hardware byte

  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception
  // type.
  EXPECT_THROW(
      {
        try {
          Load(bytes);
        } catch (const EConvertError& e) {
          EXPECT_STREQ(e.what(), "'' is not a valid integer value");
          throw;
        }
      },
      EConvertError);
  EXPECT_EQ(frm->FImageCode, (Triple{1, 2, 3}));
  EXPECT_EQ(frm->FHwVersion, (Triple{0x0A, 0x0B, 0}));
  EXPECT_EQ(frm->FSwVersion, (Triple{0, 0, 0}));
  EXPECT_EQ(frm->FModelName, "OLD1");
  ExpectClosed("image.bin");
}

TEST_F(ImageHeaderTest, AZeroTypeLetterGivesNoneAndAnEmptyName) {
  // The header text ends before the type letter, but the terminator is still
  // found in the raw bytes, so the header keeps its length.
  ASSERT_TRUE(Load(MakeImage("STB100", Bytes(1000), '\0')));
  EXPECT_EQ(frm->FImageType, "NONE");
  EXPECT_EQ(frm->FModelName, "");
  EXPECT_EQ(frm->FHeaderLength, 40);
  // The 1000-byte payload rounds up to one block of 1024.
  EXPECT_EQ(frm->FPayloadSize, 1024);
}

// A file that is not converted is refused without Engineer Mode: the header
// fields and edits are cleared and the file is unselected, while the block
// geometry stays as the last accepted file left it.
TEST_F(ImageHeaderTest, AFileWithoutTheConvertedHeaderIsRefused) {
  // With no payload, "full" is exactly a header, so substr(4) is everything after the magic.
  const std::string full = MakeImage("STB100", "");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"other magic", "ABCD" + full.substr(4) + Bytes(100)},
      {"magic in lower case", "zelt" + full.substr(4) + Bytes(100)},
      {"another edition's magic", MakeImage("STB100", Bytes(100), 'C', "0000000000", "QZLQZLQZL1")},
      {"shorter than the magic", "ZEL"},
      {"empty file", ""},
      {"zero inside the magic", std::string("ZE\0T", 4) + full.substr(4)},
      // The magic matches but the header is cut off: nothing to send.
      {"header cut in the versions", full.substr(0, 12)},
      {"header without its terminator", full.substr(0, full.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadEarlierFile();
    frm->edFileName.SetText(*dir / "image.bin");
    const Snapshot before = Take();

    EXPECT_FALSE(Load(c.bytes));

    EXPECT_EQ(Log(), std::vector<std::string>{"This File is not appropriate Image!"});
    EXPECT_EQ(frm->FImageType, "NONE");
    // The field holds a single blank while its edit is empty.
    EXPECT_EQ(frm->FModelName, " ");
    EXPECT_EQ(frm->FImageCode, (Triple{0, 0, 0}));
    EXPECT_EQ(frm->FHwVersion, (Triple{0, 0, 0}));
    EXPECT_EQ(frm->FSwVersion, (Triple{0, 0, 0}));
    EXPECT_EQ(frm->edModelName.Text(), "");
    EXPECT_EQ(frm->edHV.Text(), "");
    EXPECT_EQ(frm->edSV.Text(), "");
    EXPECT_EQ(frm->edStartBlock.Text(), "");
    EXPECT_EQ(frm->edType.Text(), "NONE");
    EXPECT_EQ(frm->edFileName.Text(), "");
    EXPECT_EQ(frm->FFileName, "");
    // The refusal leaves FHasHeader as the earlier load set it.
    EXPECT_EQ(frm->FHasHeader, before.has_header);
    EXPECT_EQ(frm->FStartBlock, before.start);
    EXPECT_EQ(frm->FBlockCount, before.count);
    EXPECT_EQ(frm->FPayloadSize, before.payload);
    EXPECT_EQ(frm->FHeaderLength, before.header_length);
    ExpectClosed("image.bin");
  }
}

TEST_F(ImageHeaderTest, AFileExactlyAsLongAsItsHeaderHasNoBlocks) {
  // The header takes the whole 40-byte file, so the payload and the block count are both 0.
  ASSERT_TRUE(Load(MakeImage("STB100", "")));
  EXPECT_EQ(frm->FHeaderLength, 40);
  EXPECT_EQ(frm->FPayloadSize, 0);
  EXPECT_EQ(frm->FBlockCount, 0);
  EXPECT_EQ(frm->edStartBlock.Text(), "0  (0 Bytes)");
}

// A file that cannot be opened (missing, not a file, or held by another
// stream such as a running download) is reported in red and unselected;
// every header field keeps its value.
TEST_F(ImageHeaderTest, AFileThatCannotBeOpenedIsReportedInRed) {
  fs::create_directory(*dir / "folder");
  WriteFile(*dir / "held.bin", MakeImage("STB100", Bytes(100)));
  // The empty name is included, so a file that was never chosen is reported the same way.
  const std::string cases[] = {*dir / "missing.bin", *dir / "folder", *dir / "held.bin", ""};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    LoadEarlierFile();
    frm->Memo2.SetFontColor(clWindowText);
    const Snapshot before = Take();
    // Opened on every pass and held until the pass ends, so "held.bin" is busy while it is loaded.
    TFileStream holder(*dir / "held.bin", TFileStream::Mode::OpenRead);
    frm->FFileName = name;
    frm->edFileName.SetText(name);

    EXPECT_FALSE(frm->LoadImageHeader());

    // The log holds two lines: the quoted name, then the message.
    EXPECT_EQ(Log(), (std::vector<std::string>{"\"" + name + "\"", " File open error, please open file first!"}));
    EXPECT_EQ(frm->Memo2.FontColor(), clRed);
    EXPECT_EQ(frm->FFileName, "");
    EXPECT_EQ(frm->edFileName.Text(), "");
    EXPECT_EQ(Take(), before);
  }
}

// In Engineer Mode the whole file is the payload, starting at block 0. 3000 bytes rounds up to
// 3072, which is 3 blocks, so 4. The 20-byte cut header rounds to one block, so 4. Five full
// blocks become 8. The file stays selected.
TEST_F(ImageHeaderTest, EngineerModeTakesAFileWithoutHeaderAsARawImage) {
  const struct {
    const char* name;
    std::string bytes;
    int32_t rounded, blocks;
    const char* shown;
  } cases[] = {
      {"3000 bytes", Bytes(3000), 3072, 4, "0  (4096 Bytes)"},
      {"header cut off", MakeImage("STB100", "").substr(0, 20), 1024, 4, "0  (4096 Bytes)"},
      {"5 blocks", "RAW!" + Bytes(5 * 1024 - 4), 5120, 8, "0  (8192 Bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadEarlierFile();
    frm->FEngineerMode = true;
    frm->Memo2.Add("kept");
    const int32_t header_length = frm->FHeaderLength;

    ASSERT_TRUE(Load(c.bytes));

    EXPECT_EQ(Log(), (std::vector<std::string>{"File open O.K.!", "kept", "This binary file is not converted format.!!",
                                               "=============================", ""}));
    EXPECT_FALSE(frm->FHasHeader);
    EXPECT_EQ(frm->FPayloadSize, c.rounded);
    EXPECT_EQ(frm->FBlockCount, c.blocks);
    EXPECT_EQ(frm->edStartBlock.Text(), c.shown);
    EXPECT_EQ(frm->FStartBlock, 0);
    EXPECT_EQ(frm->FImageType, "CODE");
    EXPECT_EQ(frm->edType.Text(), "CODE");
    EXPECT_EQ(frm->FModelName, "?");
    EXPECT_EQ(frm->edModelName.Text(), "?");
    EXPECT_EQ(frm->edHV.Text(), "?");
    EXPECT_EQ(frm->edSV.Text(), "?");
    EXPECT_EQ(frm->FImageCode, (Triple{0, 0, 0}));
    EXPECT_EQ(frm->FHwVersion, (Triple{0, 0, 0}));
    EXPECT_EQ(frm->FSwVersion, (Triple{0, 0, 0}));
    // The header length stays as the earlier file left it.
    EXPECT_EQ(frm->FHeaderLength, header_length);
    EXPECT_EQ(frm->FFileName, *dir / "image.bin");
    // Reset so the next pass, and the next test, run without Engineer Mode.
    frm->FEngineerMode = false;
  }
}

// Block numbers are told in four digits: a file whose last block would be
// numbered beyond 9999 is refused when it loads, however large it is. The
// sizes are worked out in 64 bits, so nothing wraps. Large files are sparse.
TEST_F(ImageHeaderTest, BlocksBeyondWhatTheBoxCanAddressAreRefused) {
  const int64_t kGiB = int64_t{1} << 30;
  const std::string header = MakeImage("STB100", "");  // 40 bytes
  // A file fits while its start block plus its blocks is at most 9999: 9991 + 8 fits, 9992 + 8
  // does not. 2 GiB plus one byte is 2097153 blocks, shown rounded up to 2097156.
  const struct {
    const char* name;
    std::string start;
    char type;
    int64_t payload;  // bytes after the header; -1: a raw file of raw_size
    int64_t raw_size;
    bool fits;
    int64_t blocks;
  } cases[] = {
      {"9996 blocks from 0", "0000000000", 'C', 9996 * 1024, 0, true, 9996},
      {"one byte more needs 10000 blocks", "0000000000", 'C', 9996 * 1024 + 1, 0, false, 10000},
      {"8 blocks ending at 9998", "0000009991", 'C', 8 * 1024, 0, true, 8},
      {"8 blocks ending at 9999", "0000009992", 'C', 8 * 1024, 0, false, 8},
      {"database type at the end", "0000009996", 'S', 5000, 0, false, 4},
      {"4 GiB", "0000000000", 'C', 4 * kGiB, 0, false, 4194304},
      {"2 GiB plus one byte", "0000000000", 'C', 2 * kGiB + 1, 0, false, 2097156},
      {"16 GiB from a high start", "0000009000", 'C', 16 * kGiB, 0, false, 16777216},
      {"raw 11 MiB in Engineer Mode", "", 'C', -1, 11 << 20, false, 11264},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadEarlierFile();
    const Snapshot before = Take();
    const std::string name = *dir / "big.bin";
    if (c.payload >= 0) {
      // Small payloads are written out. Larger ones start empty, and resize_file then extends the
      // file.
      WriteFile(name, MakeImage("STB100", std::string(c.payload < 4096 ? c.payload : 0, 'A'), c.type, c.start));
      fs::resize_file(name, header.size() + static_cast<uint64_t>(c.payload));
    } else {
      WriteFile(name, "RAW!");
      fs::resize_file(name, static_cast<uint64_t>(c.raw_size));
      frm->FEngineerMode = true;
    }
    frm->FFileName = name;
    frm->edFileName.SetText(name);

    EXPECT_EQ(frm->LoadImageHeader(), c.fits);

    frm->FEngineerMode = false;
    if (c.fits) {
      EXPECT_EQ(frm->FBlockCount, c.blocks);
      EXPECT_EQ(frm->FFileName, name);
      continue;
    }
    // stoll drops the leading zeros, so "0000009992" is reported as 9992. A raw file always starts
    // at block 0.
    const std::string start = c.payload >= 0 ? std::to_string(std::stoll(c.start)) : "0";
    EXPECT_EQ(Log(), std::vector<std::string>{"\"" + name + "\" needs " + std::to_string(c.blocks) +
                                              " blocks from block " + start +
                                              "; the box can address blocks up to 9999, nothing to download."});
    EXPECT_EQ(frm->FFileName, "");
    EXPECT_EQ(frm->edFileName.Text(), "");
    EXPECT_EQ(Take(), before);
    ExpectClosed("big.bin");
  }
}

// Refused at start-up, the file leaves the port closed, as one that cannot
// be used.
TEST_F(ImageHeaderTest, AnImageBeyondTheBlockLimitKeepsThePortClosed) {
  const std::string name = *dir / "huge.bin";
  WriteFile(name, MakeImage("STB100", ""));
  fs::resize_file(name, int64_t{4} << 30);
  port.ClosePort();
  MakeForm("ZELT");
  StartWith(name);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.open_calls, 0);
  EXPECT_EQ(Log().back(), "\"" + name +
                              "\" needs 4194304 blocks from block 0; the box can address blocks up to 9999, nothing "
                              "to download.");
}

// The copy is taken from the file before its header is judged.
TEST_F(ImageHeaderTest, KeepsACopyOfTheFirst101BytesOfEveryFileItOpens) {
  const std::string image = MakeImage("STB100", Bytes(4960));
  ASSERT_TRUE(Load(image));
  EXPECT_EQ(std::string(frm->FHeaderCopy.begin(), frm->FHeaderCopy.end()), image.substr(0, 101));

  // A short file, refused: its bytes and zeros after them.
  frm->FHeaderCopy.fill(0xFF);
  const std::string short_file = "NOTZELT" + Bytes(40);
  EXPECT_FALSE(Load(short_file));
  // The short file is 7 + 40 = 47 bytes, so 54 zeros fill the rest of the 101.
  EXPECT_EQ(std::string(frm->FHeaderCopy.begin(), frm->FHeaderCopy.end()), short_file + std::string(101 - 47, '\0'));

  // A file that cannot be opened leaves the copy alone.
  frm->FFileName = *dir / "missing.bin";
  EXPECT_FALSE(frm->LoadImageHeader());
  EXPECT_EQ(std::string(frm->FHeaderCopy.begin(), frm->FHeaderCopy.end()), short_file + std::string(101 - 47, '\0'));
}

}  // namespace
}  // namespace stb::testing
