/*
 * Helpers shared by the engine tests: scratch folders removed with their contents, whole-file read
 * and write, lexical path comparison, and builders for image files and repeatable bytes. FormTest
 * owns the fake port, frontend and settings store that each TMainFrm it builds is given. SetUp
 * builds a default-edition window pointed at a new scratch folder. TearDown destroys the window
 * before the folder, then checks that the process's current directory is unchanged.
 */
#include "test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace stb::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // A new folder under a random name: create_directory fails on a name that
  // exists, so two tests never share one.
  std::random_device seed;
  std::mt19937_64 random(seed());
  // The loop ends as soon as a folder is created; after 100 taken names it throws instead.
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("cannot make a scratch folder");
    const fs::path p = fs::temp_directory_path() / ("stbupgrade-test-" + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (fs::create_directory(p, ec)) path_ = p.string();
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Folders a test made read-only are made writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The comparison is lexical and never touches the disk. Trailing slashes are dropped except on a
// lone "/", so "a/b/../c/" equals "a/c".
bool SamePath(const std::string& a, const std::string& b) {
  auto normal = [](const std::string& name) {
    std::string s = fs::path(name).lexically_normal().generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return normal(a) == normal(b);
}

std::string HeldFileContent(TFileStream* stream, const std::string& path) {
  // Only the file names are compared, not their folders. The whole stream is read, and its
  // position is then restored so the window's own reads carry on where they were.
  if (stream == nullptr || fs::path(stream->FileName()).filename() != fs::path(path).filename()) return "not held";
  const int64_t position = stream->Seek(0, TFileStream::Origin::Current);
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  stream->Seek(0, TFileStream::Origin::Begin);
  bytes.resize(static_cast<size_t>(stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()))));
  stream->Seek(position, TFileStream::Origin::Begin);
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string MakeImage(const std::string& model, const std::string& payload, char type, const std::string& start_block,
                      const std::string& magic, const std::string& versions) {
  // The fields are concatenated in this order: magic, versions, start block, one type byte, model,
  // a literal 'x', then the payload.
  return magic + versions + start_block + std::string(1, type) + model + "x" + payload;
}

std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    // Each byte is the top byte of a linear congruential step, so the same seed and length always
    // give the same bytes.
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

void FormTest::SetUp() {
  process_dir = fs::current_path();
  dir = std::make_unique<ScratchDir>();
  MakeForm("ZELT");
}

void FormTest::TearDown() {
  frm.reset();
  dir.reset();
  EXPECT_EQ(fs::current_path(), process_dir) << "a window changed the process's current directory";
}

void FormTest::MakeForm(const std::string& edition) {
  frm.reset();
  frm = std::make_unique<TMainFrm>(port, ui, store, edition);
  // Relative file names given to the window resolve against the scratch folder.
  frm->FCurrentDir = dir->Path();
}

void FormTest::StoreSettings(const std::string& file, const std::string& port_name, const std::string& index) {
  store.keys[kSettingsKey] = {{"FileName", file}, {"ComPort", port_name}, {"PortIndex", index}};
}

void FormTest::StartWith(const std::string& file) {
  StoreSettings(file);
  frm->Create();
}

bool FormTest::Logged(const std::string& line) const {
  return std::find(Log().begin(), Log().end(), line) != Log().end();
}

std::string FormTest::LogText() const {
  std::string all;
  for (const auto& l : Log()) all += l + "\n";
  return all;
}

void FormTest::ReceiveLines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) Receive(l + "\n");
}

}  // namespace stb::testing
