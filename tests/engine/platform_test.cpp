// The platform layer: exclusive file streams, the settings file, the port
// names and the controls model.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "file_size_limit.h"
#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/settings_store.h"
#include "test_support.h"

namespace stb::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// ---- Exclusive file streams.

class FileStreamTest : public ::testing::Test {
 protected:
  // gtest builds the fixture afresh for each test, so each test gets its own ScratchDir object.
  // File names are formed with `dir / "name"` and used as std::string.
  ScratchDir dir;
};

// Traces one 3000-byte file. An overwrite of three bytes at offset 10 leaves the size at 3000.
// Reads near the end return only what is left: from 2976 a 1024-byte read gives 24 bytes, and then
// 0.
TEST_F(FileStreamTest, ReadsWritesSeeksAndSizes) {
  const std::string name = dir / "data.bin";
  const std::string data = Bytes(3000);
  {
    // The block ends the writer before the file is read back and opened again, because a held file
    // cannot be opened a second time (see AHeldFileCannotBeOpenedAgain).
    TFileStream out(name, TFileStream::Mode::Create);
    EXPECT_EQ(out.Write(data.data(), 3000), 3000);
    EXPECT_EQ(out.Size(), 3000);
    EXPECT_EQ(out.Seek(10, TFileStream::Origin::Begin), 10);
    EXPECT_EQ(out.Write("ABC", 3), 3);
    // Seek returns the new position. Seeking 0 from the end still gives 3000 after the write at
    // offset 10, so the overwrite did not grow the file.
    EXPECT_EQ(out.Seek(0, TFileStream::Origin::End), 3000);
    EXPECT_EQ(out.FileName(), name);
  }
  std::string expected = data;
  expected.replace(10, 3, "ABC");
  EXPECT_EQ(ReadFile(name), expected);

  TFileStream in(name, TFileStream::Mode::OpenRead);
  EXPECT_EQ(in.Size(), 3000);
  std::string buf(1024, '\0');
  EXPECT_EQ(in.Read(buf.data(), 1024), 1024);
  EXPECT_EQ(buf, expected.substr(0, 1024));
  // 3000 - 24 = 2976; the position is counted from the end regardless of the earlier 1024-byte
  // read.
  EXPECT_EQ(in.Seek(-24, TFileStream::Origin::End), 2976);
  EXPECT_EQ(in.Read(buf.data(), 1024), 24) << "a read at the end returns what is left";
  EXPECT_EQ(buf.substr(0, 24), expected.substr(2976));
  EXPECT_EQ(in.Read(buf.data(), 1024), 0);
  // After the reads that reached the end, the position is 3000, so -1000 from Current lands on
  // 2000.
  EXPECT_EQ(in.Seek(-1000, TFileStream::Origin::Current), 2000);
  EXPECT_EQ(in.Read(buf.data(), 1), 1);
  EXPECT_EQ(buf[0], expected[2000]);
  // Write reports the count it wrote rather than raising, so a read-only stream reports 0.
  EXPECT_EQ(in.Write("x", 1), 0) << "a stream opened for reading does not write";
}

// Mode::Create truncates: a 500-byte file reads as size 0 once opened, and holds only the three
// new bytes afterwards.
TEST_F(FileStreamTest, CreateStartsAnEmptyFile) {
  const std::string name = dir / "data.bin";
  WriteFile(name, Bytes(500));
  {
    TFileStream out(name, TFileStream::Mode::Create);
    EXPECT_EQ(out.Size(), 0);
    out.Write("new", 3);
  }
  EXPECT_EQ(ReadFile(name), "new");
}

// While one stream holds a file, no other open of it succeeds, in either mode,
// and a refused create leaves the file as it is.
TEST_F(FileStreamTest, AHeldFileCannotBeOpenedAgain) {
  const std::string name = dir / "held.bin";
  const std::string data = Bytes(777);
  // Both kinds of holder must lock the file. The file is rewritten with the same 777 bytes each
  // round, so the final ReadFile check holds for either mode.
  for (const auto holder_mode : {TFileStream::Mode::OpenRead, TFileStream::Mode::Create}) {
    SCOPED_TRACE(holder_mode == TFileStream::Mode::OpenRead ? "held for reading" : "held by a create");
    WriteFile(name, data);
    {
      TFileStream holder(name, holder_mode);
      // A Create holder starts from an empty file, so it writes the data back. This makes the size
      // check below mean "not truncated by the refused create".
      if (holder_mode == TFileStream::Mode::Create) holder.Write(data.data(), 777);

      // ADD_FAILURE is reached only if the constructor returned. The refusal must be EFOpenError,
      // and its text must name the file.
      try {
        TFileStream second(name, TFileStream::Mode::OpenRead);
        ADD_FAILURE() << "second open succeeded";
      } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + name);
      }
      try {
        TFileStream second(name, TFileStream::Mode::Create);
        ADD_FAILURE() << "second create succeeded";
      } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + name);
      }
      // The holder still sees all 777 bytes after the second create was refused.
      EXPECT_EQ(holder.Size(), 777) << "the refused create did not truncate the file";
    }
    EXPECT_EQ(ReadFile(name), data);
    // Released: it opens again.
    EXPECT_NO_THROW(TFileStream(name, TFileStream::Mode::OpenRead));
  }
}

TEST_F(FileStreamTest, OpenAndCreateFailuresNameTheFile) {
  fs::create_directory(dir / "folder");
  WriteFile(dir / "afile", "x");
  // A missing file, a folder and an empty name must each fail to open. The inner catch checks the
  // message and rethrows, so EXPECT_THROW also sees the exception type.
  for (const std::string& name : {dir / "missing.bin", dir / "folder", std::string()}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(
        {
          try {
            TFileStream s(name, TFileStream::Mode::OpenRead);
          } catch (const EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file " + name);
            throw;
          }
        },
        EFOpenError);
  }
  // Create fails when the parent folder is missing, when the parent is a file, when the name is a
  // folder, or when the name is empty; each failure is an EFCreateError naming the file.
  for (const std::string& name : {dir / "nofolder/new.bin", dir / "afile/new.bin", dir / "folder", std::string()}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(
        {
          try {
            TFileStream s(name, TFileStream::Mode::Create);
          } catch (const EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file " + name);
            throw;
          }
        },
        EFCreateError);
  }
  // A failed create does not make the missing parent folder.
  EXPECT_FALSE(fs::exists(dir / "nofolder"));
}

// A write that falls short tells why, in the system's words; the checked
// write raises with them and the name it is given.
TEST_F(FileStreamTest, AShortWriteGivesTheSystemsReason) {
  // The test needs a way to cap the file size; where there is none, it is skipped with the reason
  // FileSizeLimit gives.
  if (!FileSizeLimit::kAvailable) GTEST_SKIP() << FileSizeLimit::kMissing;
  const std::string name = dir / "limited.bin";
  const std::string data = Bytes(3000);
  const std::string too_large = std::strerror(EFBIG);
  // With a 1000-byte cap, a 3000-byte Write stops at 1000. LastError holds the system text for
  // EFBIG rather than raising.
  FileSizeLimit limit(1000);
  TFileStream out(name, TFileStream::Mode::Create);
  EXPECT_EQ(out.Write(data.data(), 3000), 1000);
  EXPECT_EQ(out.LastError(), too_large);
  // WriteBuffer raises EWriteError. With an empty shown name the message uses the stream's own
  // file name; otherwise it uses the name passed in. Either way the size stays at 1000.
  for (const std::string& shown : {std::string(), std::string("/somewhere/shown.zdf")}) {
    try {
      out.WriteBuffer(data.data(), 10, shown);
      ADD_FAILURE() << "the write past the limit succeeded";
    } catch (const EWriteError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write file " + (shown.empty() ? name : shown) + ": " + too_large);
    }
  }
  EXPECT_EQ(out.Size(), 1000);
}

TEST_F(FileStreamTest, FolderHelpers) {
  fs::create_directory(dir / "sub");
  EXPECT_TRUE(fs::equivalent(GetCurrentDir(), fs::current_path()));
  EXPECT_TRUE(DirectoryExists(dir / "sub/"));
  EXPECT_FALSE(DirectoryExists(dir / "none"));
  EXPECT_FALSE(DirectoryExists(""));
  EXPECT_TRUE(IsPathDelimiter('/'));
  EXPECT_FALSE(IsPathDelimiter('.'));

  const struct {
    const char* path;
    const char* folder;
  } folders[] = {{"/img/stb.bin", "/img/"}, {"/img/", "/img/"}, {"stb.bin", ""}, {"", ""}, {"/stb", "/"},
                 {"a/b.c/d", "a/b.c/"}};
  // FolderOf keeps everything up to and including the last '/'. A bare name gives "", "/stb" gives
  // "/", and "a/b.c/d" shows that a dot inside a folder name is not treated specially.
  for (const auto& f : folders) EXPECT_EQ(FolderOf(f.path), f.folder) << f.path;

  const struct {
    const char* folder;
    const char* name;
    const char* resolved;
  } names[] = {{"/img/", "stb.bin", "/img/stb.bin"}, {"/img", "stb.bin", "/img/stb.bin"},
               {"/img/", "/other/stb.bin", "/other/stb.bin"}, {"/img/", "", ""},
               {"", "stb.bin", "stb.bin"}, {"/img/", "sub/stb.bin", "/img/sub/stb.bin"}};
  // ResolvePath adds one '/' when the folder lacks it, keeps an absolute name as it is, and keeps
  // an empty name empty. Results are compared through SamePath rather than as strings, and printed
  // on failure.
  for (const auto& n : names)
    EXPECT_TRUE(SamePath(ResolvePath(n.folder, n.name), n.resolved)) << n.folder << " " << n.name << ": "
                                                                      << ResolvePath(n.folder, n.name);
}

// ---- The settings file.

class SettingsFileTest : public ::testing::Test {
 protected:
  // The settings file lies in a cfg folder that does not exist at first. Creating the key must
  // therefore make the folder as well.
  std::string Path() const { return dir / "cfg/settings.ini"; }
  ScratchDir dir;
};

// Without a file, OpenKey returns false and creates nothing. WriteString before any key is open
// raises ESettingsError. A value never written reads as "".
TEST_F(SettingsFileTest, FirstRunHasNoKeyUntilItIsCreated) {
  auto store = CreateFileSettingsStore(Path());
  EXPECT_FALSE(store->OpenKey(kSettingsKey));
  EXPECT_FALSE(fs::exists(Path())) << "opening creates nothing";
  EXPECT_THROW(store->WriteString("FileName", "x"), ESettingsError) << "no key is open";

  store->CreateKey(kSettingsKey);
  EXPECT_EQ(store->ReadString("FileName"), "") << "a missing value reads empty";
  store->WriteString("FileName", "");
  store->CloseKey();

  auto again = CreateFileSettingsStore(Path());
  EXPECT_TRUE(again->OpenKey(kSettingsKey));
  // A second store finds the created key but not a key that was never created.
  EXPECT_FALSE(again->OpenKey("\\SOFTWARE\\OTHER"));
}

// The values stress the file format: every byte from 255 down to 0, CR/LF, '%' and '=', brackets,
// and a value that embeds a section line. A stored "%5D" reads as "]" (see below), so a typed
// "%41" must come back as typed, not as "A".
TEST_F(SettingsFileTest, ValuesOfAnyBytesRoundTrip) {
  std::string all_bytes;
  for (int c = 255; c >= 0; --c) all_bytes += static_cast<char>(c);
  const std::map<std::string, std::string> values = {
      {"FileName", all_bytes},
      {"ComPort", " COM1 \r\n"},
      {"PortIndex", "%41%%=[x]"},
      {"Empty", ""},
      {"Line", "[\\SOFTWARE\\ZELTMEDIA\\SOFTWAREUPGRADE_204]\nFileName=evil"},
  };
  {
    auto store = CreateFileSettingsStore(Path());
    store->CreateKey(kSettingsKey);
    for (const auto& [name, value] : values) store->WriteString(name, value);
    store->CloseKey();
  }
  auto store = CreateFileSettingsStore(Path());
  ASSERT_TRUE(store->OpenKey(kSettingsKey));
  for (const auto& [name, value] : values) EXPECT_EQ(store->ReadString(name), value) << name;
  EXPECT_EQ(store->ReadString("Missing"), "");
  // Another key in the same file is kept apart.
  store->CreateKey("\\SOFTWARE\\OTHER");
  EXPECT_EQ(store->ReadString("FileName"), "");
  store->WriteString("FileName", "other");
  ASSERT_TRUE(store->OpenKey(kSettingsKey));
  EXPECT_EQ(store->ReadString("FileName"), all_bytes);
}

TEST_F(SettingsFileTest, TheKeyIsASectionNamedByItsPath) {
  auto store = CreateFileSettingsStore(Path());
  store->CreateKey(kSettingsKey);
  store->WriteString("ComPort", "COM2");
  // The file layout is a bracketed line holding the key path, then name=value lines, each ending
  // in LF.
  EXPECT_EQ(ReadFile(Path()), "[\\SOFTWARE\\ZELTMEDIA\\SOFTWAREUPGRADE_204]\nComPort=COM2\n");

  // A file written by hand, with CRLF line ends, reads back.
  WriteFile(Path(), "[\\SOFTWARE\\ZELTMEDIA\\SOFTWAREUPGRADE_204]\r\nFileName=/a b/c.bin\r\nPortIndex=2\r\n");
  // OpenKey reads the file as it is now, so a file replaced by hand after the store was made is
  // picked up. CRLF ends are stripped from values.
  ASSERT_TRUE(store->OpenKey(kSettingsKey));
  EXPECT_EQ(store->ReadString("FileName"), "/a b/c.bin");
  EXPECT_EQ(store->ReadString("PortIndex"), "2");
}

// Saving writes back every value of a file written by hand, each in its own
// section: a name that begins with "[" and a value that ends with "]" must
// not make a line that reads as a section of its own.
TEST_F(SettingsFileTest, SavingKeepsEveryValueOfAHandWrittenFile) {
  // In the hand-written file, "[x=y%5D" is a value named "[x" holding "y]". Written raw as
  // "[x=y]", it would read as a section header.
  fs::create_directories(dir / "cfg");
  WriteFile(Path(), "[\\SOFTWARE\\ZELTMEDIA\\SOFTWAREUPGRADE_204]\n[x=y%5D\nz=1\n[other]\nw=2\n");
  auto store = CreateFileSettingsStore(Path());
  ASSERT_TRUE(store->OpenKey(kSettingsKey));
  // Each WriteString rewrites the whole file, so the hand-written "[x", "z" and the [other]
  // section must all survive it.
  store->WriteString("FileName", "f");
  ASSERT_TRUE(store->OpenKey("other"));
  store->WriteString("[b", "c]");

  auto again = CreateFileSettingsStore(Path());
  ASSERT_TRUE(again->OpenKey(kSettingsKey));
  EXPECT_EQ(again->ReadString("[x"), "y]");
  EXPECT_EQ(again->ReadString("z"), "1");
  EXPECT_EQ(again->ReadString("FileName"), "f");
  ASSERT_TRUE(again->OpenKey("other"));
  EXPECT_EQ(again->ReadString("w"), "2");
  EXPECT_EQ(again->ReadString("[b"), "c]");
  // The two OpenKey calls fail, which shows that neither value line was written back in a form
  // that reads as a section of its own.
  EXPECT_FALSE(again->OpenKey("x=y]"));
  EXPECT_FALSE(again->OpenKey("b=c]"));
}

TEST_F(SettingsFileTest, AStoreThatCannotBeReadOrWrittenRaises) {
  // A folder where the file is expected cannot be read.
  fs::create_directories(Path());
  // Unlike a missing file, a folder at the file's path makes OpenKey raise instead of returning
  // false.
  EXPECT_THROW(CreateFileSettingsStore(Path())->OpenKey(kSettingsKey), ESettingsError);
  EXPECT_THROW(CreateFileSettingsStore(Path())->CreateKey(kSettingsKey), ESettingsError);

  // A folder that cannot be made, because a file stands in its place.
  WriteFile(dir / "afile", "x");
  // The parent is a file, so no settings file can exist there. OpenKey just returns false, while
  // CreateKey raises because the folder cannot be made.
  auto store = CreateFileSettingsStore(dir / "afile/settings.ini");
  EXPECT_FALSE(store->OpenKey(kSettingsKey));
  EXPECT_THROW(store->CreateKey(kSettingsKey), ESettingsError);

  // A folder where nobody may make a file, not even the superuser.
  auto proc = CreateFileSettingsStore("/proc/stbupgrade-settings.ini");
  EXPECT_FALSE(proc->OpenKey(kSettingsKey));
  EXPECT_THROW(proc->CreateKey(kSettingsKey), ESettingsError);

  // A file that can no longer be replaced once the key is open.
  const std::string path = dir / "late/settings.ini";
  auto late = CreateFileSettingsStore(path);
  late->CreateKey(kSettingsKey);
  late->WriteString("FileName", "kept");
  fs::remove(path);
  fs::create_directories(path + "/blocker");
  EXPECT_THROW(late->WriteString("ComPort", "COM1"), ESettingsError);
}

// A settings file that cannot be written whole is reported with the
// system's reason and never replaces the one before.
TEST_F(SettingsFileTest, AWriteThatFailsLeavesTheFileAsItWas) {
  // The cap is 4 bytes over the current file. The file with a ComPort line added is longer than
  // that, so the save fails.
  if (!FileSizeLimit::kAvailable) GTEST_SKIP() << FileSizeLimit::kMissing;
  auto store = CreateFileSettingsStore(Path());
  store->CreateKey(kSettingsKey);
  store->WriteString("FileName", "/img/stb.bin");
  const std::string before = ReadFile(Path());
  {
    FileSizeLimit limit(before.size() + 4);
    try {
      store->WriteString("ComPort", "/dev/ttyUSB0");
      ADD_FAILURE() << "the settings were written past the limit";
    } catch (const EWriteError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write file " + Path() + ": " + std::strerror(EFBIG));
    }
  }
  // After the failure, the old file is intact and no path + ".new" is left beside it. A new store
  // still reads the old value.
  EXPECT_EQ(ReadFile(Path()), before);
  EXPECT_FALSE(fs::exists(Path() + ".new"));
  auto again = CreateFileSettingsStore(Path());
  ASSERT_TRUE(again->OpenKey(kSettingsKey));
  EXPECT_EQ(again->ReadString("FileName"), "/img/stb.bin");
}

// Whether this user may still write at a path whose write permission was
// taken away: the superuser may, and on Windows a folder's read-only flag
// keeps nobody from making files in it.
bool StillWritable(const fs::path& path) {
  // For a folder, the probe file is made and removed again. For a file, opening for append leaves
  // its contents as they were.
  if (fs::is_directory(path)) {
    const fs::path probe = path / "probe.tmp";
    const bool made = std::ofstream(probe).good();
    std::error_code ec;
    fs::remove(probe, ec);
    return made;
  }
  return std::ofstream(path, std::ios::app).good();
}

// A settings file or folder the user may not write is reported, never taken
// for a first run that replaces the stored values.
TEST_F(SettingsFileTest, AReadOnlyStoreIsNeitherOpenedNorReplaced) {
  {
    auto store = CreateFileSettingsStore(Path());
    store->CreateKey(kSettingsKey);
    store->WriteString("FileName", "kept");
  }
  const std::string before = ReadFile(Path());
  int checked = 0;
  // Write permission is taken first from the file, then from its folder. A case is checked only
  // when this user really cannot write there.
  for (const fs::path& locked : {fs::path(Path()), fs::path(Path()).parent_path()}) {
    SCOPED_TRACE(locked.string());
    const auto mode = fs::status(locked).permissions();
    fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (!StillWritable(locked)) {
      ++checked;
      auto store = CreateFileSettingsStore(Path());
      // A store the user cannot write must not be read as a first run: OpenKey returns false, and
      // CreateKey raises rather than writing a fresh file.
      EXPECT_FALSE(store->OpenKey(kSettingsKey));
      EXPECT_THROW(store->CreateKey(kSettingsKey), ESettingsError);
    }
    // The permissions are restored before the content check, so the next round and the scratch
    // folder's removal can work.
    fs::permissions(locked, mode);
    EXPECT_EQ(ReadFile(Path()), before);
  }
  // If every case was skipped because writes still succeeded, the whole test is reported as
  // skipped rather than passed.
  if (checked == 0) GTEST_SKIP() << "this user may write where write permission was taken away (the superuser)";
}

// The window on the settings file: a first run creates the key, the next run
// reads it back.
TEST_F(SettingsFileTest, TheWindowKeepsItsSettingsInTheFile) {
  const std::string image = dir / "stb.bin";
  WriteFile(image, MakeImage("STB100", Bytes(100)));
  auto store = CreateFileSettingsStore(Path());
  FakeSerialPort port;
  FakeUi ui;
  {
    TMainFrm first(port, ui, *store);
    first.Create();
    // The first Create finds no key, so it writes the defaults: ComPort COM1, an empty FileName
    // and PortIndex 0.
    EXPECT_EQ(ReadFile(Path()), "[\\SOFTWARE\\ZELTMEDIA\\SOFTWAREUPGRADE_204]\nComPort=COM1\nFileName=\nPortIndex=0\n");
    first.edFileName.SetText(image);
    // Select is the operator's choice of index 1, which is COM2 in the list COM1 to COM4. Close
    // then stores the choices.
    first.cbPort.Select(1);
    first.Close();
  }
  // Both windows share one fake port. It is closed here because its device name may change only
  // while closed, and the second window sets COM2 on it.
  port.ClosePort();
  {
    TMainFrm second(port, ui, *store);
    second.Create();
    EXPECT_EQ(second.FFileName, image);
    EXPECT_EQ(second.cbPort.Text(), "COM2");
    EXPECT_EQ(port.DeviceName(), "COM2");
    EXPECT_TRUE(port.IsOpen());
  }
  // Neither window let an exception reach the UI.
  EXPECT_TRUE(ui.exceptions.empty());
}

// ---- Port names.

// The port names of this system: Linux names COM1 to COM4 by their serial
// devices; on Windows they are the system's own names.
struct PortCase {
  // A port name as listed to the operator, and the device it opens on this system.
  std::string name, device;
};
#ifdef _WIN32
const PortCase kComPorts[] = {{"COM1", "COM1"}, {"COM2", "COM2"}, {"COM3", "COM3"}, {"COM4", "COM4"}};
const Lines kSystemPorts = {"COM3", "COM7", "", "COM12", "COM7", "COM1", "\\\\.\\COM20"};
const Lines kAppended = {"COM7", "COM12", "\\\\.\\COM20"};
#else
const PortCase kComPorts[] = {
    {"COM1", "/dev/ttyS0"}, {"COM2", "/dev/ttyS1"}, {"COM3", "/dev/ttyS2"}, {"COM4", "/dev/ttyS3"}};
// The raw list holds duplicates, an empty name, "COM3", and the devices of COM2 and COM4. All of
// these are dropped; /dev/ttyS4 has no COM name, so it is appended.
const Lines kSystemPorts = {"/dev/ttyS1", "/dev/ttyUSB0", "COM3", "", "/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyS3",
                            "/dev/ttyS4"};
// These are the leftover entries, in the order they were first seen, each appended once after COM1
// to COM4.
const Lines kAppended = {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS4"};
#endif

TEST(PortNames, ComNamesMapToSystemDevices) {
  std::vector<PortCase> cases(std::begin(kComPorts), std::end(kComPorts));
  // Everything else is used unchanged on every system.
  for (const char* other : {"COM5", "COM0", "com1", "COM10", "COM", "", "/dev/ttyUSB0"}) cases.push_back({other, other});
  for (const auto& [name, device] : cases) EXPECT_EQ(SystemDeviceForPort(name), device) << name;
}

TEST(PortNames, SystemPortsAreAppendedOnce) {
  // With no system ports, the list is just the four fixed names.
  EXPECT_EQ(PortListEntries({}), (Lines{"COM1", "COM2", "COM3", "COM4"}));
  Lines expected = {"COM1", "COM2", "COM3", "COM4"};
  expected.insert(expected.end(), kAppended.begin(), kAppended.end());
  EXPECT_EQ(PortListEntries(kSystemPorts), expected);
}

TEST(SerialPort, TheDeviceNameChangesOnlyWhileClosed) {
  FakeSerialPort port;
  port.SetDeviceName("COM2");
  port.OpenPort();
  // Renaming an open port raises ESerialError and keeps the old name.
  EXPECT_THROW(port.SetDeviceName("COM3"), ESerialError);
  EXPECT_EQ(port.DeviceName(), "COM2");
  port.ClosePort();
  port.SetDeviceName("COM3");
  EXPECT_EQ(port.DeviceName(), "COM3");
}

// ---- Controls model.

TEST(Controls, ProgressBarsClampToTheirRange) {
  TProgressBar bar("pb");
  // Values clamp to the range 0 to 100. 1 << 40 is far past int and still shows as 100, not a
  // wrapped number.
  const std::pair<long long, int> cases[] = {{-5, 0},   {0, 0},     {1, 1},       {99, 99},
                                             {100, 100}, {101, 100}, {1LL << 40, 100}, {-(1LL << 40), 0}};
  for (const auto& [set, shown] : cases) {
    bar.SetPosition(set);
    EXPECT_EQ(bar.Position(), shown) << set;
  }
}

TEST(Controls, OnlyTheOperatorsSelectionRaisesTheChangeEvent) {
  TComboBox box("cb");
  box.SetItems({"COM1", "COM2", "COM3", "COM4"});
  int changes = 0;
  box.OnChange = [&] { ++changes; };

  // SetItemIndex is a programmatic change, so OnChange stays silent. Index 7 is past the four
  // items, so it gives -1 and empty text.
  box.SetItemIndex(2);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(box.Text(), "COM3");
  box.SetItemIndex(7);
  EXPECT_EQ(box.ItemIndex(), -1);
  EXPECT_EQ(box.Text(), "");

  box.Select(1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(box.Text(), "COM2");
  box.SetEnabled(false);
  // While disabled, Select is ignored: the count stays 1 and the index stays 1.
  box.Select(3);
  EXPECT_EQ(changes, 1) << "a disabled list takes no selection";
  EXPECT_EQ(box.ItemIndex(), 1);

  // Fewer items drop a selection past their end.
  box.SetItemIndex(-1);
  box.SetEnabled(true);
  box.Select(3);
  // Select(3) picks COM4 (and raises a change). Cutting the list to one item drops that index to
  // -1.
  box.SetItems({"COM1"});
  EXPECT_EQ(box.ItemIndex(), -1);
}

TEST(Controls, ObserversHearOfChangesOnly) {
  TTimer timer("t");
  TLabel label("l", "text");
  TMemo memo("m");
  Lines heard;
  timer.OnChanged = [&](TControl& c, TChange) { heard.push_back(c.Name() + " " + std::to_string(timer.Interval())); };
  label.OnChanged = [&](TControl& c, TChange) { heard.push_back(c.Name() + " " + label.Caption()); };
  memo.OnChanged = [&](TControl& c, TChange ch) {
    heard.push_back(c.Name() + (ch == TChange::LineAdded ? " add" : ch == TChange::Cleared ? " clear" : " prop"));
  };
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };

  timer.Tick();
  EXPECT_EQ(ticks, 0) << "a stopped timer does not tick";
  // The same interval set twice is heard once. Stop leaves Interval at 0, so the notice reads "t
  // 0". The second Stop and SetInterval(-3) bring no notice and leave the timer stopped.
  timer.SetInterval(100);
  timer.SetInterval(100);
  EXPECT_TRUE(timer.Running());
  timer.Tick();
  EXPECT_EQ(ticks, 1);
  timer.Stop();
  timer.Stop();
  timer.SetInterval(-3);
  EXPECT_FALSE(timer.Running());

  // "text" equals the current caption, so only "new" is heard. The colour and visibility calls
  // bring no notice here.
  label.SetCaption("text");
  label.SetCaption("new");
  label.SetColor(clBtnFace);
  label.SetVisible(true);

  // Each Add is heard, even with the same text, as is Clear. SetFontColor brings no notice here.
  memo.Add("a");
  memo.Add("a");
  memo.Clear();
  memo.SetFontColor(clWindowText);

  EXPECT_EQ(heard, (Lines{"t 100", "t 0", "l new", "m add", "m add", "m clear"}));
}

TEST(Controls, ADisabledButtonIgnoresClicks) {
  TButton button("b", "Go");
  int clicks = 0;
  button.OnClick = [&] { ++clicks; };
  button.Click();
  button.SetEnabled(false);
  // A disabled button ignores the click, so only the first one counts.
  button.Click();
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace stb::testing
