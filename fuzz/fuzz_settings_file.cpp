// Arbitrary settings files: reading one never crashes; a value written comes
// back byte for byte; and the file the store writes reads back to itself, so
// that saving again changes nothing (no value moves into another section,
// none is lost or altered).
#include <string>

#include "fuzz/fuzz_common.h"
#include "main/main_window.h"
#include "platform/errors.h"
#include "platform/settings_store.h"

namespace {

using stb::fuzz::Check;

struct TValues {
  std::string file, port, index;
  bool operator==(const TValues&) const = default;
};

TValues ReadValues(stb::ISettingsStore& store) {
  return {store.ReadString("FileName"), store.ReadString("ComPort"), store.ReadString("PortIndex")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static stb::fuzz::TScratchFolder folder("settings");
  static const std::string path = folder / "settings.ini";
  // The input's first bytes (up to a zero byte) are a value to store; the
  // rest is the file.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string value = zero == std::string::npos ? std::string() : input.substr(0, zero);
  stb::fuzz::WriteWholeFile(path, zero == std::string::npos ? input : input.substr(zero + 1));

  TValues before;
  try {
    auto store = stb::CreateFileSettingsStore(path);
    if (store->OpenKey(stb::kSettingsKey))
      before = ReadValues(*store);
    else
      store->CreateKey(stb::kSettingsKey);
    store->WriteString("FileName", value);
  } catch (const stb::ESettingsError& e) {
    stb::fuzz::Fail(std::string("a file of any contents can be read and replaced: ") + e.what());
  }
  before.file = value;
  const std::string saved = stb::fuzz::ReadWholeFile(path);

  auto again = stb::CreateFileSettingsStore(path);
  Check(again->OpenKey(stb::kSettingsKey), "the saved file has no settings key");
  Check(ReadValues(*again) == before, "the values read back differ from those saved");
  again->WriteString("FileName", value);
  Check(stb::fuzz::ReadWholeFile(path) == saved, "saving the saved file again changed it");
  return 0;
}
