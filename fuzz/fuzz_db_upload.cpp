// A database upload driven by the input as a sequence of receive events. The
// input chooses what each event carries (a whole frame with a good or a bad
// checksum, a frame in pieces, stray bytes, the operator's restart); the
// target fills the frames' data, so that a short input runs a whole upload
// through to its EEPROM frame. A model of the exchange says what the PC must
// answer to each event, and what the packed file must hold at the end.
#include <memory>
#include <string>

#include "dbfile/packing.h"
#include "fuzz/fuzz_common.h"
#include "image/image_header.h"
#include "main/main_window.h"
#include "main/text_util.h"
#include "platform/testing/fakes.h"
#include "serial/testing/fake_serial_port.h"

namespace {

using stb::fuzz::Check;

// 1024 bytes of one of the shapes that the packing treats differently.
std::string BlockData(uint8_t kind, uint8_t seed) {
  std::string data(1024, '\0');
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] { return static_cast<char>((state = state * 1664525u + 1013904223u) >> 24); };
  switch (kind % 5) {
    case 0:  // random
      for (char& c : data) c = next();
      break;
    case 1:  // one value
      data.assign(1024, static_cast<char>(seed));
      break;
    case 2:  // runs of random length
      for (size_t i = 0; i < data.size();) {
        const char c = next();
        const size_t n = 1 + static_cast<uint8_t>(next()) % 40;
        for (size_t k = 0; k < n && i < data.size(); ++k) data[i++] = c;
      }
      break;
    case 3:  // the run token's byte, alone and in runs
      for (size_t i = 0; i < data.size(); ++i) data[i] = (i * 7 + seed) % 5 < 3 ? '\xAA' : next();
      break;
    default:  // a lone 0xAA before each run
      for (size_t i = 0; i < data.size(); ++i) data[i] = i % 9 == 0 ? '\xAA' : static_cast<char>(seed + i / 9);
      break;
  }
  return data;
}

uint8_t Sum(const std::string& data) {
  uint8_t s = 0;
  for (const char c : data) s = static_cast<uint8_t>(s + static_cast<uint8_t>(c));
  return s;
}

std::string Number4(int32_t block) { return stb::FormatInt("%4.4lld", block); }

// What the PC must do: the frames it takes, its answers, the file it keeps.
class TUploadModel {
 public:
  explicit TUploadModel(int32_t flash_mb) : first_(flash_mb == 2 ? 1024 : 768), blocks_(flash_mb == 2 ? 256 : 192) {}

  // "ack": a new upload from the first block of the area.
  std::string Start() {
    active_ = true;
    finished_ = false;
    eeprom_ = false;
    block_ = first_;
    pos_ = 0;
    sum_ = 0;
    taken_.clear();
    return "REQUEST_DOWNLOAD\nREQUEST_1024DOWN:" + Number4(block_) + "\n";
  }
  void Abandon() { active_ = false; }

  // One receive event: its bytes fill the frame in progress; the checksum
  // byte ends the frame, and what follows it in the same event is dropped.
  std::string Event(const std::string& bytes) {
    if (!active_ || finished_) return "";
    for (const char c : bytes) {
      if (pos_ < 1024) {
        frame_[pos_++] = c;
        sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
        continue;
      }
      const bool good = sum_ == static_cast<uint8_t>(c);
      pos_ = 0;
      sum_ = 0;
      return Verdict(good);
    }
    return "";
  }

  bool Finished() const { return finished_; }
  bool Active() const { return active_ && !finished_; }
  // The decoded contents of a finished upload: the blocks and the EEPROM frame.
  const std::string& Taken() const { return taken_; }

 private:
  std::string Verdict(bool good) {
    if (eeprom_) {
      if (!good) return "E2PROMDOWN_ERROR\n";
      taken_ += frame_;
      finished_ = true;
      return "E2PROMDOWN_SUCCESS\n";
    }
    const std::string n = Number4(block_);
    if (!good) return "1024DOWN_ERR:" + n + "\nREQUEST_1024DOWN:" + n + "\n";
    taken_ += frame_;
    ++block_;
    if (block_ < first_ + blocks_) return "1024DOWN_SUCCESS:" + n + "\nREQUEST_1024DOWN:" + Number4(block_) + "\n";
    eeprom_ = true;
    return "1024DOWN_SUCCESS:" + n + "\nREQUEST_TOTALCRC\nDOWN_SUCCESS\nREQUEST_E2PROM\n";
  }

  const int32_t first_, blocks_;
  bool active_ = false, finished_ = false, eeprom_ = false;
  int32_t block_ = 0;
  size_t pos_ = 0;
  uint8_t sum_ = 0;
  std::string frame_ = std::string(1024, '\0');
  std::string taken_;
};

// The decoded records of a packed file, or "damaged: ..." when they fail.
std::string Decoded(const std::string& file) {
  std::array<uint8_t, 1024> head{};
  std::copy_n(file.begin(), std::min(file.size(), head.size()), head.begin());
  const stb::TImageHeaderFields f = stb::ParseImageHeader(head, static_cast<int64_t>(file.size()), "ZELT");
  if (!f.magic_ok || !f.complete || f.image_type != "ZDBASE") return "damaged: header";
  std::string plain, error;
  if (!stb::DecodeRecords(file.substr(static_cast<size_t>(f.header_length)), plain, error)) return "damaged: " + error;
  return plain;
}

struct TWorld {
  TWorld() {
    image = folder / "stb.bin";
    packed = folder / "stb.zdf";
    stb::fuzz::WriteWholeFile(image, "ZELT0102030A0B0C0100050000000000CSTB100x" + std::string(5000, '\x5A'));
  }
  stb::fuzz::TScratchFolder folder{"db-upload"};
  std::string image, packed;
};

// The flash-information record of a box with 2 MB of flash.
std::string FlashInfo2M() {
  std::string record(33, '\x01');
  record[4] = '\x21';
  return "BL_FLASH_INFO\n" + record + "BL_FLASH_END\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TWorld world;
  stb::fuzz::TKeepCurrentDir keep_dir;
  stb::fuzz::TInputReader in(data, size);
  // The packed file of an earlier upload, which an unfinished one must keep.
  std::string kept = "an earlier packed file";
  stb::fuzz::WriteWholeFile(world.packed, kept);

  stb::testing::FakeSerialPort port;
  stb::testing::FakeUi ui;
  stb::testing::MemorySettingsStore store;
  store.keys[stb::kSettingsKey] = {{"FileName", world.image}, {"ComPort", "COM1"}, {"PortIndex", "0"}};
  auto frm = std::make_unique<stb::TMainFrm>(port, ui, store);
  frm->Create();
  Check(port.IsOpen(), "the port did not open");

  const uint8_t setup = in.Byte();
  const int32_t flash_mb = setup & 1 ? 2 : 1;
  if (flash_mb == 2) port.Deliver(FlashInfo2M());
  // The driver's split of each event into reads changes nothing.
  if (setup & 2) port.max_read = 1 + (setup >> 2);
  TUploadModel model(flash_mb);
  port.ClearSent();
  port.Deliver("ack\n");
  std::string expected = model.Start();

  auto event = [&](const std::string& bytes) {
    port.Deliver(bytes);
    expected += model.Event(bytes);
  };
  while (in.Left() > 0) {
    const uint8_t op = in.Byte();
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {  // a whole frame; one in four with a wrong checksum
        const std::string block = BlockData(op >> 3, in.Byte());
        const uint8_t spoil = (op >> 6) == 3 ? static_cast<uint8_t>(1 + in.Byte() % 255) : 0;
        event(block + static_cast<char>(Sum(block) + spoil));
        break;
      }
      case 4: {  // a frame in pieces, perhaps with bytes after its checksum
        const std::string block = BlockData(op >> 3, in.Byte());
        std::string bytes = block + static_cast<char>(Sum(block));
        if (op & 0x80) bytes += in.Bytes(1 + in.Byte() % 8);
        for (size_t at = 0; at < bytes.size();) {
          const size_t n = 1 + static_cast<size_t>(in.Below(bytes.size()));
          event(bytes.substr(at, n));
          at += n;
        }
        break;
      }
      case 5:  // stray bytes of the input's own
        event(in.Bytes(1 + in.Byte()));
        break;
      case 6:  // the operator restarts Upgrade mode, then the box sends "ack"
        frm->Guard([&] { frm->RestartUpgradeMode(); });
        if (model.Active()) Check(stb::fuzz::ReadWholeFile(world.packed) == kept, "restart: the earlier file changed");
        Check(!stb::fuzz::Exists(world.packed + ".part"), "restart: the temporary file is left");
        if (model.Finished()) kept = stb::fuzz::ReadWholeFile(world.packed);
        model.Abandon();
        port.ClearSent();
        expected.clear();
        port.Deliver("ack\n");
        expected = model.Start();
        break;
      default:  // a pause: nothing arrives
        break;
    }
    Check(port.Sent() == expected, "the PC answered '" + port.Sent() + "', not '" + expected + "'");
    port.ClearSent();
    expected.clear();
    if (model.Finished() && ui.messages.empty()) stb::fuzz::Fail("a finished upload was not reported");
  }
  Check(ui.exceptions.empty(), "an error was reported");

  if (model.Finished()) {
    Check(ui.messages.back() == "DB upload finished !", "the upload ended with '" + ui.messages.back() + "'");
    Check(Decoded(stb::fuzz::ReadWholeFile(world.packed)) == model.Taken(), "the packed file differs from the frames");
  }
  frm.reset();
  if (!model.Finished()) Check(stb::fuzz::ReadWholeFile(world.packed) == kept, "the earlier file changed");
  Check(!stb::fuzz::Exists(world.packed + ".part"), "the temporary file is left");
  return 0;
}
