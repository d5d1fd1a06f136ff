// The block download and the flash write: replies, blocks and checksums,
// progress, the signature patch, the banner and the end of an upgrade.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <optional>

#include "dbfile/packing.h"
#include "platform/errors.h"
#include "test_support.h"

namespace stb::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// QUARTZLINE images carry their own magic; every other edition is given the ZELT one, so each form
// gets an image with its edition's magic.
std::string Magic(const std::string& edition) { return edition == "QUARTZLINE" ? "QZLQZLQZL1" : "ZELT"; }

// What the target must receive for a block: the data padded with zeros to
// 1024 bytes, then the sum of the 1024 bytes modulo 256.
std::string Framed(std::string data) {
  // Short data is padded here, so Framed("") is 1024 zeros followed by a checksum byte of 0.
  data.resize(1024, '\0');
  const unsigned sum =
      std::accumulate(data.begin(), data.end(), 0u, [](unsigned s, char c) { return s + static_cast<uint8_t>(c); });
  // Example: the two bytes 0x01 0x02 get 1022 zeros of padding and a last byte of 0x03; 1024 bytes
  // of 0x01 sum to 1024 and end in 0x00.
  return data + std::string(1, static_cast<char>(sum & 0xFF));
}

// The same sum modulo 256 over any length; zero padding adds nothing to it, so the payload's own
// sum is what REQUEST_TOTALCRC must answer.
uint8_t Sum(const std::string& bytes) {
  unsigned s = 0;
  for (char c : bytes) s += static_cast<uint8_t>(c);
  return static_cast<uint8_t>(s);
}

class Download : public FormTest {
 protected:
  // A window of the edition with a converted image of the payload loaded and
  // its port open; nothing sent yet.
  void Start(const std::string& payload, const std::string& edition = "ZELT", const std::string& start = "0000000000",
             const std::string& port_name = "COM1") {
    // Closing first lets a test call Start again, as the table-driven tests do for each row, with
    // a new form on the same fake port.
    port.ClosePort();
    MakeForm(edition);
    image = *dir / "stb.bin";
    file = MakeImage("STB100", payload, 'C', start, Magic(edition));
    WriteFile(image, file);
    // COM2 is stored as port index 1, any other name as 0.
    StoreSettings(image, port_name, port_name == "COM2" ? "1" : "0");
    frm->Create();
    ASSERT_TRUE(port.IsOpen()) << LogText();
    // Drops whatever Create sent, so port.sends and port.Sent() hold only what the test's messages
    // cause.
    port.ClearSent();
  }
  // Ends the message with a bare LF; WholeUpgradeLineByLine sends CR LF itself.
  void Line(const std::string& line) { Receive(line + "\n"); }
  // The bytes that one message makes the tool send.
  std::string Reply(const std::string& line) {
    // Clearing first makes the result only this message's bytes, or an empty string when it sends
    // nothing.
    port.ClearSent();
    Line(line);
    return port.Sent();
  }
  std::vector<std::string> LastLog(size_t n) const {
    // An n larger than the log gives the whole log rather than reading before its start.
    return n > Log().size() ? Log()
                            : std::vector<std::string>(Log().end() - static_cast<std::ptrdiff_t>(n), Log().end());
  }
  bool Held(const std::string& name) const {
    // Opening for reading is the probe: an EFOpenError, which the form's own open also meets with
    // "Device or resource busy" while another stream holds the file, counts as held.
    try {
      TFileStream probe(name, TFileStream::Mode::OpenRead);
      return false;
    } catch (const EFOpenError&) {
      return true;
    }
  }
  // Caption, font colour, colour and visibility are compared together, so a test can assert that a
  // message left the whole banner as it was.
  struct Banner {
    std::string caption;
    TColor font, color;
    bool visible;
    friend bool operator==(const Banner&, const Banner&) = default;
  };
  Banner BannerNow() const {
    const TLabel& b = frm->lblLogoName;
    return {b.Caption(), b.FontColor(), b.Color(), b.Visible()};
  }

  std::string image;
  std::string file;
};

TEST_F(Download, NumberRepliesAreFourDigitDecimal) {
  struct Row {
    std::string start_field;
    const char* line;
    const char* reply;
  };
  // Replies have at least four digits, with any minus sign in front: 768 gives 0768, −5 gives
  // −0005, −12345 stays whole. REQUEST_BLOCK answers the block count: 4960 bytes need 5 blocks,
  // rounded up to 8, hence 0008.
  const Row rows[] = {
      {"0000000000", "REQUEST_BLOCK", "0008"},        {"0000000000", "REQDATA_BLOCK", "0008"},
      {"0000000000", "REQUEST_START_BLOCK", "0000"},  {"0000000768", "REQUEST_START_BLOCK", "0768"},
      {"0000009991", "REQUEST_START_BLOCK", "9991"},  {"0000009991", "REQDATA_START_BLOCK", "9991"},
      {"-000000005", "REQUEST_START_BLOCK", "-0005"}, {"    -12345", "REQDATA_START_BLOCK", "-12345"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.start_field + " " + row.line);
    Start(Bytes(4960), "ZELT", row.start_field);
    Line(row.line);
    EXPECT_THAT(port.sends, ElementsAre(row.reply));  // one send, no separator
  }
  Start(Bytes(4960));
  for (const auto& [count, reply] :
       std::vector<std::pair<int32_t, const char*>>{{0, "0000"}, {10240, "10240"}, {-3, "-0003"}}) {
    // The count is set directly, so the reply is formatted from FBlockCount as it stands: 10240
    // keeps all five digits, −3 becomes −0003.
    frm->FBlockCount = count;
    EXPECT_EQ(Reply("REQUEST_BLOCK"), reply);
  }
  // REQDATA_BLOCK adds only its own line to the log.
  const size_t before = Log().size();
  EXPECT_EQ(Reply("REQDATA_BLOCK"), "-0003");
  EXPECT_THAT(LastLog(Log().size() - before), ElementsAre("REQDATA_BLOCK"));
}

// 2148 bytes make three blocks with data and, as the block count is rounded
// up to four, one block of zeros. The padding is made in the block itself, so
// a block sent again is the same.
TEST_F(Download, ServesEveryBlockPaddedWithItsChecksumAndRepeatsItUnchanged) {
  const std::string payload = Bytes(2148, 3);
  Start(payload);
  ASSERT_EQ(frm->FBlockCount, 4);
  Line("REQUEST_DOWNLOAD");
  // 2148 = 1024 + 1024 + 100, so the third block is 100 bytes of data and 924 of padding, and the
  // fourth is all padding.
  const std::string blocks[] = {payload.substr(0, 1024), payload.substr(1024, 1024), payload.substr(2048), ""};
  for (const auto& data : blocks) {
    SCOPED_TRACE(data.size());
    const std::string framed = Framed(data);
    port.ClearSent();
    // Each block is requested twice before its success; the second request must get the same
    // bytes.
    Line("REQUEST_1024DOWN");
    EXPECT_THAT(port.sends, ElementsAre(framed)) << "the block and its checksum go as one send";
    // FBlock holds the 1024 data bytes without the checksum.
    EXPECT_EQ(std::string(frm->FBlock.begin(), frm->FBlock.end()), framed.substr(0, 1024));
    EXPECT_EQ(Reply("REQUEST_1024DOWN"), framed);
    Line("1024DOWN_SUCCESS");
  }
  EXPECT_EQ(Reply("REQUEST_TOTALCRC"), std::string(1, static_cast<char>(Sum(payload))));
}

TEST_F(Download, ChecksumsAndTotalChecksumWrapModulo256) {
  // Blocks summing to 1024 (sent as the byte 0), 128 and 144.
  std::string payload(1024, '\x01');
  // Block sums are 1024 × 1 = 1024 → 0x00, 128 × 1 → 0x80 and 72 × 2 = 144 → 0x90; the total, 1024
  // + 128 + 144 = 1296, wraps to 16, that is 0x10.
  payload += std::string(128, '\x01') + std::string(896, '\0');
  payload += std::string(72, '\x02') + std::string(952, '\0');
  Start(payload);
  Line("REQUEST_DOWNLOAD");
  std::string checksums;
  for (int b = 0; b < 3; ++b) {
    // back() is the checksum byte after the 1024 data bytes.
    checksums += Reply("REQUEST_1024DOWN").back();
    Line("1024DOWN_SUCCESS");
  }
  EXPECT_EQ(checksums, std::string("\x00\x80\x90", 3));
  EXPECT_EQ(Reply("REQUEST_TOTALCRC"), "\x10");
}

TEST_F(Download, RejectedBlockIsResentAndCountedOnce) {
  const std::string payload = Bytes(2048, 5);
  Start(payload);
  Line("REQUEST_DOWNLOAD");
  const std::string first = Reply("REQUEST_1024DOWN");
  EXPECT_EQ(first, Framed(payload.substr(0, 1024)));
  const size_t before = Log().size();
  Line("1024DOWN_ERR:0005");
  EXPECT_THAT(LastLog(Log().size() - before), ElementsAre("0005 Block Retry"));
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), first);
  // With no number after the message, the log line begins with the space.
  Line("1024DOWN_ERR");
  EXPECT_EQ(Log().back(), " Block Retry");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), first);
  // FTotalSum grows only on 1024DOWN_SUCCESS, so a block sent three times is summed once.
  EXPECT_EQ(frm->FTotalSum, 0);
  Line("1024DOWN_SUCCESS");
  EXPECT_EQ(frm->FTotalSum, Sum(payload.substr(0, 1024)));
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(payload.substr(1024)));
  Line("1024DOWN_SUCCESS");
  EXPECT_EQ(Reply("REQUEST_TOTALCRC"), std::string(1, static_cast<char>(Sum(payload))));
}

TEST_F(Download, ImageIsServedFromItsPayloadAndARawImageFromItsFirstByte) {
  const std::string payload = Bytes(3000, 9);
  Start(payload);
  // The converted image's 40-byte header is skipped: the first block is the payload's first 1024
  // bytes.
  ASSERT_EQ(frm->FHeaderLength, 40);
  Line("REQUEST_DOWNLOAD");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(payload.substr(0, 1024)));
  // RAMCRC_SUCCESS ends this download, so the next REQUEST_DOWNLOAD reads the image again from its
  // start.
  Line("RAMCRC_SUCCESS");

  // Engineer Mode changes nothing for a converted image.
  for (char k : std::string("qoxim")) frm->KeyPress(k);
  // Typing those five keys switches Engineer Mode on.
  ASSERT_TRUE(frm->FEngineerMode);
  Line("REQUEST_DOWNLOAD");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(payload.substr(0, 1024)));
  Line("RAMCRC_SUCCESS");

  // A file without the header is served whole.
  const std::string raw_name = *dir / "raw.bin";
  const std::string raw = Bytes(1500, 11);
  WriteFile(raw_name, raw);
  ui.dialog_answers = {raw_name};
  frm->Open1Click();
  ASSERT_FALSE(frm->FHasHeader);
  // The length is still 40, yet the raw file is served from byte 0: FHasHeader, not the length,
  // decides whether bytes are skipped.
  ASSERT_EQ(frm->FHeaderLength, 40);  // kept from the converted image
  Line("REQUEST_DOWNLOAD");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(raw.substr(0, 1024)));
  Line("1024DOWN_SUCCESS");
  // The second block is the raw file's last 476 bytes, padded.
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(raw.substr(1024)));
}

// A packed database file, as the upload writes it: the header, then one
// record per block.
std::string PackedFile(const std::vector<std::string>& blocks, const std::string& model = "DB1") {
  // The header is 4 + 6 + 6 + 6 + 10 + 1 + 3 (DB1) + 1 (x) = 37 bytes, the FHeaderLength that the
  // database download test asserts.
  std::string f =
      "ZELT"
      "010203"
      "0A0B0C"
      "010005"
      "0000000768"
      "S" +
      model + "x";
  for (const auto& b : blocks) {
    uint8_t record[5 + kRecordDataLimit];
    // n is the length of the packed record, which fits the buffer of 5 + kRecordDataLimit bytes.
    const int32_t n = PackRecord(reinterpret_cast<const uint8_t*>(b.data()), record);
    f.append(reinterpret_cast<const char*>(record), static_cast<size_t>(n));
  }
  return f;
}

TEST_F(Download, DatabaseDownloadServesTheDecodedFileFromItsFirstByte) {
  std::string run_block(1024, '\x55');
  // 0x55 throughout, with 300 bytes of 0xAA from offset 100, so the block holds long runs of a
  // single byte.
  run_block.replace(100, 300, std::string(300, '\xAA'));
  const std::vector<std::string> blocks = {Bytes(1024, 21), run_block};
  // A small image only opens the port; the packed file is then chosen through the open dialog.
  Start(Bytes(100));
  const std::string packed = *dir / "base.zdf";
  WriteFile(packed, PackedFile(blocks));
  ui.dialog_answers = {packed};
  frm->Open1Click();
  frm->rdDBtoSTBClick();
  ASSERT_EQ(frm->FTransferMode, TTransferMode::DbDownload);
  ASSERT_EQ(frm->FHeaderLength, 37);
  // Two decoded blocks, rounded up to four.
  ASSERT_EQ(frm->FBlockCount, 4);
  port.ClearSent();
  Line("REQUEST_DOWNLOAD");
  EXPECT_EQ(frm->lblLogoName.Caption(), "Downloading...");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(blocks[0]));
  Line("1024DOWN_SUCCESS");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(blocks[1]));
  Line("1024DOWN_SUCCESS");
  // Past the decoded data the blocks are zeros.
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(""));
  // The packed file is free; the decoded file is held until the download ends.
  EXPECT_FALSE(Held(packed));
  EXPECT_TRUE(Held(*dir / "~temp_dsr.zdb"));
  Line("RAMCRC_SUCCESS");
  EXPECT_FALSE(Held(*dir / "~temp_dsr.zdb"));
  // After RAMCRC_SUCCESS the decoded file is free and holds just the two blocks, without the
  // padding.
  EXPECT_EQ(ReadFile(*dir / "~temp_dsr.zdb"), blocks[0] + blocks[1]);
  EXPECT_THAT(ui.exceptions, IsEmpty());
}

TEST_F(Download, DamagedPackedFileIsAnsweredWithSilenceAndLeavesNoFileOpen) {
  std::string damaged = PackedFile({Bytes(1024, 21), Bytes(1024, 22)});
  // The index is the length of a packed file with only the first block, so it is the first byte of
  // the second record, which is set to 0x01.
  damaged[PackedFile({Bytes(1024, 21)}).size()] = '\x01';  // the second record's mark
  Start(Bytes(100));
  const std::string packed = *dir / "base.zdf";
  WriteFile(packed, damaged);
  ui.dialog_answers = {packed};
  frm->Open1Click();
  frm->rdDBtoSTBClick();
  ASSERT_EQ(frm->FTransferMode, TTransferMode::DbDownload);
  const Banner banner = BannerNow();
  port.ClearSent();
  Line("REQUEST_DOWNLOAD");
  EXPECT_THAT(ui.exceptions, IsEmpty());
  // No Downloading... banner and no exception: the failure stays silent.
  EXPECT_EQ(BannerNow(), banner);
  // The block buffer still holds the record that decoded; none is sent.
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), "");
  Line("1024DOWN_SUCCESS");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), "");
  EXPECT_FALSE(Held(packed));
  EXPECT_FALSE(Held(*dir / "~temp_dsr.zdb"));
}

TEST_F(Download, ProgressOfDownloadAndFlashWrite) {
  Start(Bytes(8192));
  ASSERT_EQ(frm->FBlockCount, 8);
  Line("REQUEST_DOWNLOAD");
  // The bar runs one block behind: after success k it shows (k − 1) × 100 / 8, with halves going
  // to the even side, so 12.5 → 12, 37.5 → 38, 62.5 → 62, 87.5 → 88.
  const int expected[] = {0, 12, 25, 38, 50, 62, 75, 88};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    Line("1024DOWN_SUCCESS");
    EXPECT_EQ(frm->pb1.Position(), expected[i]);
    // The size label counts whole blocks, k × 1024 of 8192.
    EXPECT_EQ(frm->labelFileSize.Caption(), "(" + std::to_string((i + 1) * 1024) + " / 8192)");
  }
  Line("DOWN_SUCCESS");
  EXPECT_EQ(frm->pb1.Position(), 100);
  EXPECT_EQ(Log().back(), "DownLoad Success");
  Line("RAMCRC_SUCCESS");
  Line("FLASH_WRITE");
  // FLASH_WRITE starts the block counter again for the flash phase.
  EXPECT_EQ(frm->FBlockCounter, 0.0);
  EXPECT_EQ(Log().back(), "Flash Write Start");
  // The first 4096FLASH_WRITE replaces the 33: each adds four blocks to the counter, and the bar
  // shows the state before it, 0 at 4 blocks, then 4 × 100 / 8 = 50 at 8.
  frm->pb2.SetPosition(33);
  Line("4096FLASH_WRITE");
  EXPECT_EQ(frm->pb2.Position(), 0);
  Line("4096FLASH_WRITE");
  EXPECT_EQ(frm->pb2.Position(), 50);
  EXPECT_EQ(frm->FBlockCounter, 8.0);
  Line("UPGRADE_SUCCESS");
  EXPECT_EQ(frm->pb2.Position(), 100);
}

TEST_F(Download, BarsStayAtZeroBelowTheStartBlockUntilTheEnd) {
  // With start block 768 and only 8 blocks, every block lies below the start block: both bars stay
  // at 0 while the label still counts, and DOWN_SUCCESS and UPGRADE_SUCCESS set 100 anyway.
  Start(Bytes(8192), "ZELT", "0000000768");
  Line("REQUEST_DOWNLOAD");
  for (int i = 0; i < 8; ++i) {
    Line("1024DOWN_SUCCESS");
    EXPECT_EQ(frm->pb1.Position(), 0);
  }
  EXPECT_EQ(frm->labelFileSize.Caption(), "(8192 / 8192)");
  Line("DOWN_SUCCESS");
  EXPECT_EQ(frm->pb1.Position(), 100);
  Line("FLASH_WRITE");
  Line("4096FLASH_WRITE");
  Line("4096FLASH_WRITE");
  EXPECT_EQ(frm->pb2.Position(), 0);
  Line("UPGRADE_SUCCESS");
  EXPECT_EQ(frm->pb2.Position(), 100);
}

TEST_F(Download, EmptyPayloadLeavesTheBarsAsTheyAre) {
  Start("");
  // An empty payload has 0 blocks, answered 0000, yet a block request still gets a block of zeros.
  ASSERT_EQ(frm->FBlockCount, 0);
  EXPECT_EQ(Reply("REQUEST_BLOCK"), "0000");
  Line("REQUEST_DOWNLOAD");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(""));
  Line("DOWN_SUCCESS");
  Line("1024DOWN_SUCCESS");
  EXPECT_EQ(frm->pb1.Position(), 100);
  // The label counts the one block sent against the 0 expected; the bar keeps the 100 that
  // DOWN_SUCCESS gave it.
  EXPECT_EQ(frm->labelFileSize.Caption(), "(1024 / 0)");
  frm->pb2.SetPosition(40);
  Line("4096FLASH_WRITE");
  // With no blocks, 4096FLASH_WRITE leaves the 40 set above.
  EXPECT_EQ(frm->pb2.Position(), 40);
  EXPECT_EQ(Reply("REQUEST_TOTALCRC"), std::string(1, '\0'));
  EXPECT_THAT(ui.exceptions, IsEmpty());
}

// The signature patch (QUARTZLINE): the last block gets the magic, the model
// name shown in the window and 21 bytes of the header added to its last 28
// bytes, once.
std::string Patched(std::string block, const std::string& magic, const std::string& model, const std::string& file) {
  // The sign is the magic, the model name and the 21 header bytes after the magic; with the
  // 10-byte magic and model AB that is 33 bytes, and only the first 28 are used.
  std::string sign = magic + model + file.substr(magic.size(), 21);
  // Bytes 996 to 1023 each get one sign byte added, wrapping modulo 256 in the char.
  for (size_t i = 0; i < 28; ++i) block[996 + i] = static_cast<char>(block[996 + i] + sign[i]);
  return block;
}

TEST_F(Download, SignaturePatchOnTheLastBlockOnlyOnce) {
  const std::string payload = Bytes(8192, 13);
  Start(payload, "QUARTZLINE");
  ASSERT_EQ(frm->FBlockCount, 8);
  // The operator's text in the model edit is what is used.
  frm->edModelName.SetText("AB");
  Line("REQUEST_DOWNLOAD");
  for (int b = 0; b < 8; ++b) {
    SCOPED_TRACE(b);
    std::string data = payload.substr(static_cast<size_t>(b) * 1024, 1024);
    // Only block 7, the last of 8, is patched, using the edit's AB rather than the image's STB100;
    // asked for twice, it gets the same patched bytes, not the patch added again.
    if (b == 7) data = Patched(data, "QZLQZLQZL1", "AB", file);
    EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(data));
    EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(data));
    Line("1024DOWN_SUCCESS");
  }
}

TEST_F(Download, PaddingZeroesPatchedBytesPastTheData) {
  // 7 × 1024 + 1000 bytes: the last block has 1000 data bytes, so the patch over bytes 996 to 1023
  // reaches past the data.
  const std::string payload = Bytes(7 * 1024 + 1000, 14);
  Start(payload, "QUARTZLINE");
  ASSERT_EQ(frm->FBlockCount, 8);
  Line("REQUEST_DOWNLOAD");
  for (int b = 0; b < 7; ++b) Line("1024DOWN_SUCCESS");
  // The patch is worked out over the block padded with 24 zeros and then cut to 1000 bytes: bytes
  // 996 to 999 keep their patch, while 1000 to 1023 go out as zeros. The model is STB100, as the
  // edit is untouched.
  std::string last = Patched(payload.substr(7 * 1024) + std::string(24, '\0'), "QZLQZLQZL1", "STB100", file);
  last.resize(1000);
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(last));
}

TEST_F(Download, NoPatchOutsideQuartzline) {
  const std::string payload = Bytes(8192, 13);
  // The last block goes out as plain data; RAMCRC_SUCCESS ends each edition's download before the
  // next Start.
  for (const char* edition : {"ZELT", "FACTORY", "VALOTRON"}) {
    SCOPED_TRACE(edition);
    Start(payload, edition);
    Line("REQUEST_DOWNLOAD");
    for (int b = 0; b < 7; ++b) Line("1024DOWN_SUCCESS");
    EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(payload.substr(7 * 1024)));
    Line("RAMCRC_SUCCESS");
  }
}

TEST_F(Download, StreamIsHeldFromRequestDownloadUntilRamCrcSuccess) {
  Start(Bytes(3000));
  // Loading the image does not hold it; REQUEST_DOWNLOAD opens the stream and DOWN_SUCCESS keeps
  // it open.
  EXPECT_FALSE(Held(image));
  Line("REQUEST_DOWNLOAD");
  EXPECT_TRUE(Held(image));
  Line("DOWN_SUCCESS");
  EXPECT_TRUE(Held(image));
  Line("RAMCRC_SUCCESS");
  EXPECT_EQ(Log().back(), "DownLoad CRC Check OK");
  EXPECT_FALSE(Held(image));
  // After it the stream reads nothing: the next block is all zeros.
  Line("1024DOWN_SUCCESS");
  // With the stream closed, the next block reads nothing and is all padding.
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(""));
  EXPECT_THAT(ui.exceptions, IsEmpty());
}

// A second "REQUEST_DOWNLOAD" serves the payload again from its start, with
// the sums of the earlier attempt dropped.
TEST_F(Download, SecondRequestDownloadStartsAgain) {
  const std::string payload = Bytes(3000, 17);
  Start(payload);
  Line("REQUEST_DOWNLOAD");
  for (int b = 0; b < 2; ++b) {
    // Two blocks are served and summed first, so FTotalSum is not 0 before the restart.
    Reply("REQUEST_1024DOWN");
    Line("1024DOWN_SUCCESS");
  }
  ASSERT_NE(frm->FTotalSum, 0);
  Line("REQUEST_DOWNLOAD");
  EXPECT_THAT(ui.exceptions, IsEmpty());
  EXPECT_EQ(frm->FTotalSum, 0);
  EXPECT_EQ(frm->FBlockCounter, 0.0);
  std::string padded = payload;
  padded.resize(4096, '\0');
  for (int b = 0; b < 4; ++b) {
    EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(padded.substr(static_cast<size_t>(b) * 1024, 1024)));
    Line("1024DOWN_SUCCESS");
    EXPECT_EQ(frm->labelFileSize.Caption(), "(" + std::to_string((b + 1) * 1024) + " / 4096)");
  }
  // The checksum covers the payload once; the first attempt's two blocks are not in it.
  EXPECT_EQ(Reply("REQUEST_TOTALCRC"), std::string(1, static_cast<char>(Sum(payload))));
}

// The image is read ahead in pieces of many blocks: an image of several
// pieces and a tail is served byte for byte, and a download served again
// midway through a piece starts from the first block, not from what was
// read ahead.
TEST_F(Download, AnImageOfSeveralReadPiecesIsServedWholeAndAgainFromItsStart) {
  // 70 full blocks and 300 bytes more, so the last block is a short tail.
  const std::string payload = Bytes(70 * 1024 + 300, 29);
  Start(payload);
  std::string padded = payload;
  // Padded to the form's own block count, so the comparison follows whatever count it computed.
  padded.resize(static_cast<size_t>(frm->FBlockCount) * 1024, '\0');
  Line("REQUEST_DOWNLOAD");
  for (int b = 0; b < 40; ++b) {
    Reply("REQUEST_1024DOWN");
    Line("1024DOWN_SUCCESS");
  }
  Line("REQUEST_DOWNLOAD");
  for (int b = 0; b < frm->FBlockCount; ++b) {
    // ASSERT stops at the first wrong block and names it.
    ASSERT_EQ(Reply("REQUEST_1024DOWN"), Framed(padded.substr(static_cast<size_t>(b) * 1024, 1024))) << "block " << b;
    Line("1024DOWN_SUCCESS");
  }
  EXPECT_EQ(Reply("REQUEST_TOTALCRC"), std::string(1, static_cast<char>(Sum(payload))));
  const std::string size = std::to_string(frm->FBlockCount * 1024);
  EXPECT_EQ(frm->labelFileSize.Caption(), "(" + size + " / " + size + ")");
}

// When the image cannot be opened the error reaches the default exception
// report, the banner stays, and block requests are answered with silence
// until a later "REQUEST_DOWNLOAD" opens the image.
TEST_F(Download, FailedOpenLeavesNothingToServe) {
  const std::string payload = Bytes(3000, 19);
  Start(payload);
  Line("REQUEST_DOWNLOAD");
  Line("1024DOWN_SUCCESS");  // the block buffer holds block 1
  Line("RAMCRC_SUCCESS");
  const Banner banner = BannerNow();
  {
    TFileStream other(image, TFileStream::Mode::OpenRead);  // another holder
    Line("REQUEST_DOWNLOAD");
    // The log's last line is still DownLoad Start: the failed open adds only the exception report.
    EXPECT_THAT(ui.exceptions, ElementsAre("Cannot open file " + image));
    // The report's detail says why: the file is held (here by this very
    // program, which POSIX systems name).
    EXPECT_THAT(ui.exception_details, ElementsAre(StartsWith("Device or resource busy; ")));
    EXPECT_EQ(Log().back(), "DownLoad Start");
    EXPECT_EQ(BannerNow(), banner);
    EXPECT_EQ(Reply("REQUEST_1024DOWN"), "");
    Line("1024DOWN_SUCCESS");
    // Block requests send nothing and raise no further report.
    EXPECT_EQ(Reply("REQUEST_1024DOWN"), "");
    EXPECT_THAT(ui.exceptions, ElementsAre("Cannot open file " + image));
  }
  // With the file gone, the open fails again and makes a second report, this time for a missing
  // file.
  std::filesystem::rename(image, image + ".away");
  Line("REQUEST_DOWNLOAD");
  EXPECT_EQ(ui.exceptions.size(), 2u);
  EXPECT_EQ(ui.exception_details.back(), "No such file or directory");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), "");
  std::filesystem::rename(image + ".away", image);
  // Back in place, the image opens with no new report, the banner changes and block 0 is served.
  Line("REQUEST_DOWNLOAD");
  EXPECT_EQ(ui.exceptions.size(), 2u);
  EXPECT_EQ(frm->lblLogoName.Caption(), "Downloading...");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), Framed(payload.substr(0, 1024)));
}

TEST_F(Download, BlockMessagesBeforeAnyDownloadSendNothingAndFailNothing) {
  Start(Bytes(3000));
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), "");
  Line("1024DOWN_SUCCESS");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), "");
  EXPECT_THAT(ui.exceptions, IsEmpty());
}

// A restart ends a download: the next box gets no block before its own
// "REQUEST_DOWNLOAD", and a stream still open does not keep the image from
// loading again.
TEST_F(Download, RestartEndsTheDownload) {
  Start(Bytes(3000, 23));
  Line("REQUEST_DOWNLOAD");
  Line("1024DOWN_SUCCESS");
  ASSERT_TRUE(Held(image));
  // Switching mode mid-download releases the image but keeps the loaded file name.
  frm->rdDbtoPCClick();  // a mode command in the middle of the download
  EXPECT_FALSE(Held(image));
  EXPECT_EQ(frm->FFileName, image);
  EXPECT_EQ(frm->edFileName.Text(), image);
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), "");

  // Back in upgrade mode a full 4-block download runs; after UPGRADE_SUCCESS and NO_ACKNOWLEDGE, a
  // block request again sends nothing.
  frm->rdUpgradeClick();
  Line("REQUEST_DOWNLOAD");
  for (int b = 0; b < 4; ++b) {
    Reply("REQUEST_1024DOWN");
    Line("1024DOWN_SUCCESS");
  }
  Line("RAMCRC_SUCCESS");
  Line("UPGRADE_SUCCESS");
  Line("NO_ACKNOWLEDGE with PC.");
  EXPECT_EQ(Reply("REQUEST_1024DOWN"), "");
  EXPECT_THAT(ui.exceptions, IsEmpty());
}

TEST_F(Download, BannerPerMessageAndEdition) {
  struct Row {
    const char* line;
    std::vector<std::string> editions;
    const char* caption;
    // nullopt means the message leaves that colour as it was.
    std::optional<TColor> font, color;
  };
  const Row rows[] = {
      {"REQUEST_DOWNLOAD", {"FACTORY", "ZELT"}, "Downloading...", clBlack, clAqua},
      {"FLASH_WRITE", {"FACTORY", "ZELT"}, "FLASH writing...!", std::nullopt, clRed},
      {"FLASHCRC_SUCCESS", {"FACTORY", "ZELT"}, "Upgrade End!", clWhite, clBlue},
      {"BAD CRC : Flash image !!", {"FACTORY"}, "Flash CRC Error !!!", std::nullopt, clMaroon},
  };
  for (const auto& row : rows) {
    for (const char* edition : {"ZELT", "FACTORY", "QUARTZLINE", "VALOTRON"}) {
      SCOPED_TRACE(std::string(row.line) + " in " + edition);
      Start(Bytes(3000), edition);
      // Green, which no row sets, so any change of font colour by a message shows.
      frm->lblLogoName.SetFontColor(clGreen);  // a colour no message sets
      Banner expected = BannerNow();
      // Editions not listed in the row keep the banner entirely.
      if (std::find(row.editions.begin(), row.editions.end(), edition) != row.editions.end()) {
        expected.caption = row.caption;
        if (row.font) expected.font = *row.font;
        if (row.color) expected.color = *row.color;
      }
      Line(row.line);
      EXPECT_EQ(BannerNow(), expected);
    }
  }
}

TEST_F(Download, FlashCheckMessagesLog) {
  Start(Bytes(3000));
  Line("FLASHCRC_SUCCESS");
  EXPECT_EQ(LastLog(1), std::vector<std::string>{"Flash CRC Check OK"});
  Line("BAD CRC : Flash image !!");
  EXPECT_THAT(LastLog(2), ElementsAre("Flash CRC Check BAD !!!", "Please check target."));
  Line("RESPONSE_DOWNLOAD_FAIL");
  EXPECT_THAT(LastLog(1), ElementsAre("DownLoad Failed"));
  // None of these messages sends anything to the target.
  EXPECT_THAT(port.sends, IsEmpty());
}

TEST_F(Download, UpgradeSuccessPerEdition) {
  for (const char* edition : {"FACTORY", "ZELT", "QUARTZLINE", "VALOTRON"}) {
    SCOPED_TRACE(edition);
    const bool factory = std::string(edition) == "FACTORY";
    Start(Bytes(3000), edition);
    // One block is accepted first, so the sum and the block counter are not 0 when UPGRADE_SUCCESS
    // arrives.
    Line("ACK");
    Line("REQUEST_DOWNLOAD");
    Line("1024DOWN_SUCCESS");
    const uint8_t sum = frm->FTotalSum;
    const size_t before = Log().size();
    const int beeps = ui.beeps;
    const Banner banner = BannerNow();
    Line("UPGRADE_SUCCESS");
    EXPECT_EQ(frm->pb2.Position(), 100);
    EXPECT_EQ(ui.beeps, beeps + 1);
    EXPECT_EQ(BannerNow(), banner);
    EXPECT_TRUE(port.IsOpen());
    const std::vector<std::string> added = LastLog(Log().size() - before);
    // FACTORY logs only Upgrade End, keeps the sum and counter and disables Exit; the other
    // editions add their port's Off line, enable the controls again and reset both to 0.
    if (factory) {
      EXPECT_THAT(added, ElementsAre("Upgrade End"));
      EXPECT_FALSE(frm->bbExit.Enabled());
      EXPECT_FALSE(frm->bbConnect.Visible());
      EXPECT_EQ(frm->FTotalSum, sum);
      EXPECT_EQ(frm->FBlockCounter, 1.0);
    } else {
      EXPECT_THAT(added, ElementsAre("Upgrade End", "", "COM1 Off !!! (\"Ent\" to On.)", "  "));
      EXPECT_TRUE(frm->cbPort.Enabled());
      EXPECT_TRUE(frm->bbFileOpen.Enabled());
      EXPECT_TRUE(frm->bbExit.Enabled());
      EXPECT_TRUE(frm->bbConnect.Visible());
      EXPECT_EQ(frm->bbConnect.Caption(), "Disconnected");
      EXPECT_EQ(frm->FTotalSum, 0);
      EXPECT_EQ(frm->FBlockCounter, 0.0);
    }
    EXPECT_THAT(port.sends, IsEmpty());
  }
}

TEST_F(Download, NoAcknowledgeRestartsUpgradeModeAndClosesThePortButInFactory) {
  for (const char* edition : {"ZELT", "FACTORY", "QUARTZLINE", "VALOTRON"}) {
    SCOPED_TRACE(edition);
    const std::string e = edition;
    // COM2 is stored as port index 1, and the Off line shows that name.
    Start(Bytes(3000), edition, "0000000000", "COM2");
    ASSERT_EQ(port.DeviceName(), "COM2");
    Line("REQUEST_MODE");
    Line("ACK");
    Line("REQUEST_DOWNLOAD");
    Line("1024DOWN_SUCCESS");
    const Banner banner = BannerNow();
    port.ClearSent();
    // Every edition clears the log, releases the image, runs the poll timer again, resets the
    // counter and bar, and sends the single byte 0x07.
    Line("NO_ACKNOWLEDGE with PC.");
    EXPECT_FALSE(Held(image));
    EXPECT_FALSE(Logged("STB normal start."));
    EXPECT_FALSE(Logged("DownLoad Start"));  // the log was cleared
    EXPECT_TRUE(frm->Timer1.Running());
    EXPECT_TRUE(frm->bbExit.Enabled());
    EXPECT_EQ(frm->FBlockCounter, 0.0);
    EXPECT_EQ(frm->pb1.Position(), 0);
    EXPECT_EQ(port.Sent(), "\x07");
    // FACTORY keeps the port open and goes on polling with 0x1f on each tick; the others close it,
    // ZELT with a Disconnected ! banner and the rest with the banner unchanged.
    if (e == "FACTORY") {
      EXPECT_TRUE(port.IsOpen());
      EXPECT_EQ(frm->lblLogoName.Caption(), "FACTORY ONLY");
      EXPECT_FALSE(Logged("COM2 Off !!! (\"Ent\" to On.)"));
      EXPECT_FALSE(frm->bbConnect.Visible());
      // Polling goes on.
      port.ClearSent();
      frm->Timer1.Tick();
      EXPECT_EQ(port.Sent(), "\x1f");
    } else {
      EXPECT_FALSE(port.IsOpen());
      EXPECT_THAT(LastLog(3), ElementsAre("", "COM2 Off !!! (\"Ent\" to On.)", "  "));
      if (e == "ZELT") {
        EXPECT_EQ(frm->lblLogoName.Caption(), "Disconnected !");
      } else {
        EXPECT_EQ(BannerNow(), banner);
      }
      EXPECT_TRUE(frm->bbConnect.Visible());
      EXPECT_EQ(frm->bbConnect.Caption(), "Disconnected");
    }
    EXPECT_THAT(ui.exceptions, IsEmpty());
  }
}

// A whole upgrade, line by line as the target sends it, with every byte that
// goes back to it.
TEST_F(Download, WholeUpgradeLineByLine) {
  // 2148 bytes make four blocks after rounding: the third holds 100 bytes of data and the fourth
  // is all zeros.
  const std::string payload = Bytes(2148, 23);
  Start(payload);
  const size_t start_log = Log().size();
  std::string padded = payload;
  padded.resize(4096, '\0');
  auto block = [&](int b) { return Framed(padded.substr(static_cast<size_t>(b) * 1024, 1024)); };

  struct Step {
    std::string line;
    std::string reply;
  };
  // Each step pairs a line from the target with the exact bytes the tool must answer; block 2 is
  // rejected once and served again unchanged.
  const std::vector<Step> steps = {
      {"REQUEST_MODE", "PC___"},
      {"REQUEST_VERSION:0,0,0,STB100,01,00,05,0A,0B,0C", "ack"},
      {"ACK", ""},
      {"REQUEST_DOWNLOAD", ""},
      {"REQUEST_START_BLOCK", "0000"},
      {"REQUEST_BLOCK", "0004"},
      {"REQUEST_1024DOWN", block(0)},
      {"1024DOWN_SUCCESS:0000", ""},
      {"REQUEST_1024DOWN", block(1)},
      {"1024DOWN_SUCCESS:0001", ""},
      {"REQUEST_1024DOWN", block(2)},
      {"1024DOWN_ERR:0002", ""},
      {"REQUEST_1024DOWN", block(2)},
      {"1024DOWN_SUCCESS:0002", ""},
      {"REQUEST_1024DOWN", block(3)},
      {"1024DOWN_SUCCESS:0003", ""},
      {"REQUEST_TOTALCRC", std::string(1, static_cast<char>(Sum(payload)))},
      {"DOWN_SUCCESS", ""},
      {"RAMCRC_SUCCESS", ""},
      {"FLASH_WRITE", ""},
      {"4096FLASH_WRITE", ""},
      {"FLASHCRC_SUCCESS", ""},
      {"UPGRADE_SUCCESS", ""},
  };
  std::string expected;
  port.ClearSent();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    const std::string before = port.Sent();
    // These lines end in CR LF.
    Receive(step.line + "\r\n");
    // Only the bytes this step added are compared.
    EXPECT_EQ(port.Sent().substr(before.size()), step.reply);
    expected += step.reply;
  }
  // Nothing was sent beyond the steps' replies.
  EXPECT_EQ(port.Sent(), expected);
  EXPECT_THAT(ui.exceptions, IsEmpty());
  EXPECT_EQ(std::vector<std::string>(Log().begin() + static_cast<std::ptrdiff_t>(start_log), Log().end()),
            (std::vector<std::string>{"REQUEST_MODE", "STB s/w ver01.00.05", "-. Model Name       : STB100",
                                      "-. Hardware Version : 0A.0B.0C", "-. Software Version : 01.00.05",
                                      "Connect Success", "DownLoad Start", "0002 Block Retry", "DownLoad Success",
                                      "DownLoad CRC Check OK", "Flash Write Start", "Flash CRC Check OK", "Upgrade End",
                                      "", "COM1 Off !!! (\"Ent\" to On.)", "  "}));
  EXPECT_EQ(frm->pb1.Position(), 100);
  EXPECT_EQ(frm->pb2.Position(), 100);
  EXPECT_EQ(frm->lblLogoName.Caption(), "Upgrade End!");
  // After UPGRADE_SUCCESS the port stays open until the target reports that it started its own
  // software.
  EXPECT_TRUE(port.IsOpen());

  // The target then starts its own software: the port closes.
  Receive("NO_ACKNOWLEDGE with PC.\r\n");
  // NO_ACKNOWLEDGE closes the port, and 0x07 is the only byte it adds.
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(frm->lblLogoName.Caption(), "Disconnected !");
  EXPECT_EQ(port.Sent(), expected + "\x07");
}

}  // namespace
}  // namespace stb::testing
