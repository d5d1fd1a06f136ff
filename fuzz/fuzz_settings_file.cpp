// Arbitrary settings files: reading one never crashes, and saving keeps every
// value it holds. After the store has written a value, a new store reads
// that value back byte for byte and every other value of the file where it
// was, in its own section under its own name; and saving again changes
// nothing.
#include <cctype>
#include <map>
#include <sstream>
#include <string>

#include "fuzz/fuzz_common.h"
#include "main/main_window.h"
#include "platform/errors.h"
#include "platform/settings_store.h"

namespace {

using stb::fuzz::Check;
using TSections = std::map<std::string, std::map<std::string, std::string>>;

// The values of a settings file as the format defines them: "[section]"
// lines, "name=value" lines within a section with %XX standing for a byte,
// a carriage return before a line feed dropped, anything else ignored.
TSections ReadSections(const std::string& text) {
  TSections sections;
  std::istringstream in(text);
  std::string line, section;
  bool in_section = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      sections[section];
      in_section = true;
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_section || eq == std::string::npos) continue;
    std::string value;
    for (size_t i = eq + 1; i < line.size(); ++i) {
      const auto hex = [&line](size_t k) { return std::isxdigit(static_cast<unsigned char>(line[k])) != 0; };
      if (line[i] == '%' && i + 2 < line.size() && hex(i + 1) && hex(i + 2)) {
        value += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        value += line[i];
      }
    }
    sections[section][line.substr(0, eq)] = value;
  }
  return sections;
}

std::unique_ptr<stb::ISettingsStore> Store(const std::string& path) {
  try {
    return stb::CreateFileSettingsStore(path);
  } catch (const stb::ESettingsError& e) {
    stb::fuzz::Fail(std::string("a file of any contents can be read: ") + e.what());
  }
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
  const std::string file = zero == std::string::npos ? input : input.substr(zero + 1);
  stb::fuzz::WriteWholeFile(path, file);

  TSections expected = ReadSections(file);
  try {
    auto store = Store(path);
    if (!store->OpenKey(stb::kSettingsKey)) store->CreateKey(stb::kSettingsKey);
    store->WriteString("FileName", value);
  } catch (const stb::ESettingsError& e) {
    stb::fuzz::Fail(std::string("a file of any contents can be replaced: ") + e.what());
  }
  expected[stb::kSettingsKey]["FileName"] = value;
  const std::string saved = stb::fuzz::ReadWholeFile(path);

  for (const auto& [section, values] : expected) {
    auto again = Store(path);
    Check(again->OpenKey(section), "section '" + section + "' is lost");
    for (const auto& [name, v] : values)
      Check(again->ReadString(name) == v, "'" + name + "' in '" + section + "' reads '" + again->ReadString(name) +
                                              "', not '" + v + "'");
  }
  auto again = Store(path);
  Check(again->OpenKey(stb::kSettingsKey), "the saved file has no settings key");
  again->WriteString("FileName", value);
  Check(stb::fuzz::ReadWholeFile(path) == saved, "saving the saved file again changed it");
  return 0;
}
