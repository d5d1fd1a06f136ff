// What the engine's unit tests share: a window on the test doubles in a
// fresh working folder, and small helpers for files and images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/main_window.h"
#include "platform/testing/fakes.h"
#include "serial/testing/fake_serial_port.h"

namespace stb::testing {

// A scratch folder, removed with what it holds when it goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  // The full name of a file in the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// Whether two names are the same path, written either way: Windows joins
// names with "\\" where a test writes "/", and a folder may end with a
// delimiter or not.
bool SamePath(const std::string& a, const std::string& b);
// The bytes of a file that the window holds open through stream. Windows lets
// no one else open such a file, so it is read through the window's own stream,
// whose position is kept. "not held" when the stream is not on that file.
std::string HeldFileContent(TFileStream* stream, const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// A converted image: magic, image code, hardware and software versions as
// hexadecimal pairs, the start block in ten digits, the type letter, the
// model name and "x", then the payload.
std::string MakeImage(const std::string& model, const std::string& payload, char type = 'C',
                      const std::string& start_block = "0000000000", const std::string& magic = "ZELT",
                      const std::string& versions = "0102030A0B0C010005");

// n bytes of a fixed pseudo-random sequence.
std::string Bytes(size_t n, uint32_t seed = 1);

// A window of the given edition on the test doubles, whose current
// directory is a scratch folder. Nothing has run yet: tests call Create()
// (FormCreate) themselves, after putting the settings they want into store.
// No window ever changes the process's current directory.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes a window of another edition (replacing the one made by SetUp).
  void MakeForm(const std::string& edition);
  // Stores the settings of an earlier run.
  void StoreSettings(const std::string& file, const std::string& port = "COM1", const std::string& index = "0");
  // FormCreate with the given file stored; the port opens when it loads.
  void StartWith(const std::string& file);

  // The log, one line per entry.
  const std::vector<std::string>& Log() const { return frm->Memo2.Lines(); }
  bool Logged(const std::string& line) const;
  std::string LogText() const;
  // Delivers bytes from the target as one receive event.
  void Receive(const std::string& bytes) { port.Deliver(bytes); }
  // Delivers each line with a line feed, one receive event per line.
  void ReceiveLines(const std::vector<std::string>& lines);

  std::unique_ptr<ScratchDir> dir;
  std::filesystem::path process_dir;  // the process's current directory
  FakeSerialPort port;
  FakeUi ui;
  MemorySettingsStore store;
  std::unique_ptr<TMainFrm> frm;
};

}  // namespace stb::testing
