// Start-up, the stored settings, the editions and the close of the window.
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "test_support.h"

namespace stb::testing {
namespace {

namespace fs = std::filesystem;

using Values = std::map<std::string, std::string>;

class SettingsTest : public FormTest {
 protected:
  const Values& Stored() { return store.keys[kSettingsKey]; }
  bool UpgradeModeEntered() const { return frm->FTransferMode == TTransferMode::Upgrade && frm->Timer1.Running(); }
};

// On a first run Create makes the section with three defaults and writes them in the order
// FileName, ComPort, PortIndex; index 0 selects the first port item, whose text also becomes the
// port's device name.
TEST_F(SettingsTest, FirstRunCreatesTheKeyWithItsDefaults) {
  frm->Create();

  ASSERT_TRUE(store.keys.count(kSettingsKey));
  // Comparing maps ignores the order of writing, so the order is checked through store.writes on
  // the next line.
  EXPECT_EQ(Stored(), (Values{{"FileName", ""}, {"ComPort", "COM1"}, {"PortIndex", "0"}}));
  EXPECT_EQ(store.writes, (std::vector<std::string>{"FileName", "ComPort", "PortIndex"}));
  EXPECT_EQ(frm->cbPort.ItemIndex(), 0);
  EXPECT_EQ(frm->cbPort.Text(), "COM1");
  EXPECT_EQ(frm->edFileName.Text(), "");
  EXPECT_EQ(frm->FFileName, "");
  EXPECT_EQ(port.DeviceName(), "COM1");
  EXPECT_TRUE(ui.exceptions.empty());
  // Start-up goes on into Upgrade mode; without a file the port stays closed.
  EXPECT_TRUE(UpgradeModeEntered());
  EXPECT_FALSE(port.IsOpen());
}

// Stored settings come back into the window: the image's folder becomes the current folder, index
// 2 selects the third port item, and the model name is read out of the image file built by
// MakeImage.
TEST_F(SettingsTest, StoredSettingsAreReadBack) {
  fs::create_directory(*dir / "images");
  const std::string image = *dir / "images/stb.bin";
  WriteFile(image, MakeImage("STB100", Bytes(4960)));
  StoreSettings(image, "COM3", "2");

  frm->Create();

  EXPECT_TRUE(ui.exceptions.empty());
  EXPECT_EQ(frm->FFileName, image);
  EXPECT_EQ(frm->edFileName.Text(), image);
  EXPECT_TRUE(SamePath(frm->FCurrentDir, *dir / "images"));
  EXPECT_EQ(port.DeviceName(), "COM3");
  // The port is opened exactly once, under the stored name.
  EXPECT_EQ(port.opened_devices, std::vector<std::string>{"COM3"});
  EXPECT_EQ(frm->cbPort.ItemIndex(), 2);
  EXPECT_EQ(frm->cbPort.Text(), "COM3");
  EXPECT_EQ(frm->FModelName, "STB100");
  // Reading the settings writes nothing back.
  EXPECT_TRUE(store.writes.empty());
  EXPECT_EQ(Stored().at("FileName"), image);
}

// A stored name without a full path is taken from the window's current
// directory, once: a relative folder in it is not applied twice.
TEST_F(SettingsTest, ARelativeFileNameIsTakenFromTheWindowsFolder) {
  fs::create_directory(*dir / "images");
  WriteFile(*dir / "stb.bin", MakeImage("STB100", Bytes(10)));
  WriteFile(*dir / "images/new.bin", MakeImage("NEW200", Bytes(10)));
  const struct {
    const char* stored;
    std::string file, folder, model;
  } cases[] = {
      {"stb.bin", *dir / "stb.bin", dir->Path(), "STB100"},
      {"images/new.bin", *dir / "images/new.bin", *dir / "images", "NEW200"},
  };
  // Each case closes the port and builds a fresh window before storing its name. MakeForm resets
  // FCurrentDir to the scratch folder, so the previous case's folder cannot change how the next
  // name is resolved.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    port.ClosePort();
    MakeForm("ZELT");
    StoreSettings(c.stored);
    frm->Create();
    EXPECT_TRUE(port.IsOpen()) << LogText();
    EXPECT_TRUE(SamePath(frm->FFileName, c.file)) << frm->FFileName;
    EXPECT_TRUE(SamePath(frm->edFileName.Text(), c.file)) << frm->edFileName.Text();
    // For "images/new.bin" the folder becomes the scratch folder plus "images", not
    // "images/images".
    EXPECT_TRUE(SamePath(frm->FCurrentDir, c.folder));
    EXPECT_EQ(frm->FModelName, c.model);
  }
}

// Because the stored folder does not exist, the current folder stays the scratch folder, no port
// is opened and the open-file message is logged.
TEST_F(SettingsTest, AStoredFileWhoseFolderIsGoneLeavesTheWindowsFolder) {
  StoreSettings(*dir / "gone/stb.bin");
  frm->Create();
  EXPECT_EQ(frm->FCurrentDir, dir->Path());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(Logged(" File open error, please open file first!")) << LogText();
}

// Each window may keep its settings in a section of its own; the key path is
// the default.
TEST_F(SettingsTest, TheWindowChoosesItsSectionOfTheStore) {
  // The default section and section "port2" hold different values. Only the section named in
  // FSettingsKey is read at start and written at close.
  const std::string image = *dir / "stb.bin";
  WriteFile(image, MakeImage("STB100", Bytes(10)));
  store.keys["port2"] = {{"FileName", image}, {"ComPort", "COM2"}, {"PortIndex", "1"}};
  StoreSettings("", "COM3", "2");
  frm->FSettingsKey = "port2";
  frm->Create();
  EXPECT_EQ(frm->FFileName, image);
  EXPECT_EQ(port.DeviceName(), "COM2");
  // Item 3 is the fourth port entry, so the close writes "COM4" into "port2" and leaves the
  // default section as it was stored.
  frm->cbPort.SetItemIndex(3);
  frm->Close();
  EXPECT_EQ(store.keys["port2"].at("ComPort"), "COM4");
  EXPECT_EQ(Stored(), (Values{{"FileName", ""}, {"ComPort", "COM3"}, {"PortIndex", "2"}}));

  // A first run of that window makes its own section only.
  port.ClosePort();
  // The store is emptied, so a first run of a window using "port3" can be seen to create that
  // section and nothing else.
  store = MemorySettingsStore();
  MakeForm("ZELT");
  frm->FSettingsKey = "port3";
  frm->Create();
  EXPECT_EQ(store.keys.size(), 1u);
  EXPECT_EQ(store.keys["port3"].at("ComPort"), "COM1");
}

// A "PortIndex" that does not read as an integer ends start-up at the
// settings: the stored file and port are held, but nothing is shown or
// opened until Enter or the connect button restarts Upgrade mode.
TEST_F(SettingsTest, ABadPortIndexEndsStartUpUntilTheOperatorRestarts) {
  struct Case {
    const char* name;
    std::optional<std::string> index;  // nullopt: the value is missing
    const char* message;
  };
  const Case cases[] = {
      {"letter", "x", "'x' is not a valid integer value"},
      {"trailing text", "1a", "'1a' is not a valid integer value"},
      {"empty", "", "'' is not a valid integer value"},
      {"missing", std::nullopt, "'' is not a valid integer value"},
  };
  const std::string image = *dir / "stb.bin";
  WriteFile(image, MakeImage("STB100", Bytes(4960)));

  // Every case is run for both restart paths. Port, frontend, store and window are rebuilt so that
  // the exception count and open_calls start from zero.
  for (const Case& c : cases) {
    for (const bool by_button : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_button ? ", connect button" : ", Enter"));
      port.ClosePort();
      port.open_calls = 0;
      ui = FakeUi();
      store = MemorySettingsStore();
      MakeForm("ZELT");
      StoreSettings(image, "COM2", c.index.value_or(""));
      // A missing value gives the same message as an empty one: it reads as the empty text.
      if (!c.index) store.keys[kSettingsKey].erase("PortIndex");

      frm->Create();

      // The bad value raises exactly one exception. The file and port name are kept, but the edit
      // box, log memo, mode and timer are left as if start-up never reached them, and the store is
      // left closed.
      EXPECT_EQ(ui.exceptions, std::vector<std::string>{c.message});
      EXPECT_EQ(frm->FFileName, image);
      EXPECT_EQ(port.DeviceName(), "COM2");
      EXPECT_EQ(frm->edFileName.Text(), "");
      EXPECT_EQ(frm->FTransferMode, TTransferMode::None);
      EXPECT_FALSE(frm->Timer1.Running());
      EXPECT_TRUE(frm->Memo2.Lines().empty());
      EXPECT_EQ(port.open_calls, 0);
      EXPECT_EQ(store.current, "") << "the key is closed";

      // The connect button and Enter in Memo2 both restart Upgrade mode. That opens the held port
      // and reads the model from the held image.
      if (by_button)
        frm->bbConnect.Click();
      else
        frm->Memo2.KeyPress('\r');

      EXPECT_TRUE(UpgradeModeEntered());
      EXPECT_TRUE(port.IsOpen());
      EXPECT_EQ(port.opened_devices.back(), "COM2");
      EXPECT_EQ(frm->FModelName, "STB100");
      // The restart adds no second exception.
      EXPECT_EQ(ui.exceptions.size(), 1u);
    }
  }
}

TEST_F(SettingsTest, APortIndexOutOfRangeSelectsNothingAndIsWrittenBackAsMinusOne) {
  // "7" and "4" fall past the four port entries (indexes 0 to 3), and "-1" names none. All three
  // leave the selection empty without an exception.
  for (const char* index : {"7", "4", "-1"}) {
    SCOPED_TRACE(index);
    ui = FakeUi();
    store = MemorySettingsStore();
    MakeForm("ZELT");
    StoreSettings("", "COM2", index);
    frm->Create();

    EXPECT_TRUE(ui.exceptions.empty());
    EXPECT_EQ(frm->cbPort.ItemIndex(), -1);
    EXPECT_EQ(frm->cbPort.Text(), "");
    // The stored port name is still given to the port even though the list shows nothing.
    EXPECT_EQ(port.DeviceName(), "COM2");
    EXPECT_TRUE(UpgradeModeEntered());

    // With nothing selected, the close writes an empty port name and index -1, whatever index was
    // stored.
    frm->Close();
    EXPECT_EQ(Stored().at("ComPort"), "");
    EXPECT_EQ(Stored().at("PortIndex"), "-1");
  }
}

// A store that cannot be read or written is reported in an error box and ends
// start-up there; the window stays usable and closes without an exception.
TEST_F(SettingsTest, AFailingStoreIsReportedAndTheWindowStaysUsable) {
  struct Case {
    const char* name;
    bool key_exists, fail_read, fail_write, deny_open;
    const char* message;
  };
  // The cases are an existing key that cannot be read, a first run whose key cannot be created,
  // and an existing key that cannot be opened and cannot be written. The last two report the same
  // creation failure.
  const Case cases[] = {
      {"unreadable", true, true, false, false, "Cannot read the settings"},
      {"first run, cannot create", false, false, true, false, "Failed to create key \\SOFTWARE\\ZELTMEDIA\\SOFTWAREUPGRADE_204"},
      {"key denied, cannot create", true, false, true, true, "Failed to create key \\SOFTWARE\\ZELTMEDIA\\SOFTWAREUPGRADE_204"},
  };
  const std::string image = *dir / "stb.bin";
  WriteFile(image, MakeImage("STB100", Bytes(100)));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.ClosePort();
    ui = FakeUi();
    store = MemorySettingsStore();
    MakeForm("ZELT");
    // Only the cases with an existing key get stored settings, so the first-run case starts from
    // an empty store.
    if (c.key_exists) StoreSettings(image);
    store.fail_read = c.fail_read;
    store.fail_write = c.fail_write;
    store.deny_open = c.deny_open;

    frm->Create();

    // Start-up stops at the first store error: one message, an empty edit box, mode None and a
    // closed port.
    ASSERT_EQ(ui.exceptions.size(), 1u);
    EXPECT_EQ(ui.exceptions[0], c.message);
    EXPECT_EQ(frm->edFileName.Text(), "");
    EXPECT_EQ(frm->FTransferMode, TTransferMode::None);
    EXPECT_FALSE(port.IsOpen());
    // Nothing of the stored settings was changed.
    if (c.key_exists) {
      EXPECT_EQ(Stored().at("FileName"), image);
    }

    // Enter still enters Upgrade mode.
    frm->KeyPress('\r');
    EXPECT_TRUE(UpgradeModeEntered());

    // The close reports the store's failure but never raises.
    EXPECT_NO_THROW(frm->Close());
    // The close adds exactly one more message and still leaves the store's key closed.
    EXPECT_EQ(ui.exceptions.size(), 2u);
    EXPECT_EQ(store.current, "");
  }
}

// The three values are written trimmed and in order on every close, whatever
// the port or a transfer is doing.
TEST_F(SettingsTest, CloseWritesTheTrimmedValuesInOrderInEveryState) {
  const std::string image = *dir / "stb.bin";
  WriteFile(image, MakeImage("STB100", Bytes(4960)));

  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* port_text;
    const char* index;
  };
  // Each arrange function leaves the window in a different state before the close. The expected
  // port text and index are what the combo box holds at that moment, not what was stored.
  const Case cases[] = {
      {"port open", [&] { StartWith(image); }, "COM1", "0"},
      {"port closed after a failed open",
       [&] {
         port.fail_open = true;
         StoreSettings(image, "COM4", "3");
         // The open fails, but the stored "COM4" at index 3 is still selected and is what the
         // close writes.
         frm->Create();
       },
       "COM4", "3"},
      {"transfer running",
       [&] {
         StartWith(image);
         frm->cbPort.Select(1);
         // Controls are disabled as during a transfer; the disabled combo box is still read and
         // written at close.
         frm->EnableControls(false);
       },
       "COM2", "1"},
      // The default selection stays when the stored index does not read.
      {"start-up ended by a bad index",
       [&] {
         StoreSettings(image, "COM3", "?");
         // "?" ends start-up, so the default first entry stays selected and is written back as
         // "COM1" with index "0".
         frm->Create();
       },
       "COM1", "0"},
      {"a padded port entry",
       [&] {
         StartWith(image);
         frm->cbPort.SetItems({"COM1", "COM2", "COM3", "COM4", " /dev/ttyUSB0\t"});
         // The padded fifth entry is written without its leading blank and trailing tab.
         frm->cbPort.SetItemIndex(4);
       },
       "/dev/ttyUSB0", "4"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.ClosePort();
    port.fail_open = false;
    ui = FakeUi();
    store = MemorySettingsStore();
    MakeForm("ZELT");
    c.arrange();
    // The edit box gets blanks, a tab and CR LF around the path; only the bare path is expected in
    // the store.
    frm->edFileName.SetText(" \t" + image + "  \r\n");
    // The writes made by arrange are cleared, so only the close's writes and their order are
    // checked.
    store.writes.clear();

    frm->Close();

    EXPECT_EQ(store.writes, (std::vector<std::string>{"FileName", "ComPort", "PortIndex"}));
    EXPECT_EQ(Stored(), (Values{{"FileName", image}, {"ComPort", c.port_text}, {"PortIndex", c.index}}));
    EXPECT_EQ(store.current, "") << "the key is closed";
  }
}

TEST_F(SettingsTest, AStoreThatFailsAtCloseNeverKeepsTheWindowOpen) {
  const std::string image = *dir / "stb.bin";
  WriteFile(image, MakeImage("STB100", Bytes(100)));
  // One pass makes the store unreadable and the other unwritable. In both, the close neither
  // throws nor keeps the window open, and it shows one error box.
  for (const bool fail_read : {false, true}) {
    SCOPED_TRACE(fail_read ? "unreadable" : "unwritable");
    port.ClosePort();
    ui = FakeUi();
    store = MemorySettingsStore();
    MakeForm("ZELT");
    StartWith(image);
    store.fail_read = fail_read;
    store.fail_write = !fail_read;

    EXPECT_NO_THROW(frm->Close());
    EXPECT_EQ(ui.exceptions.size(), 1u);
    // The FileName stored by StartWith is unchanged after the failed close.
    EXPECT_EQ(Stored().at("FileName"), image);
  }
}

// Exit asks the frontend to close the window, counted in close_requests. Clicking the button after
// EnableControls(false) adds no request.
TEST_F(SettingsTest, ExitAsksTheFrontendToCloseTheWindow) {
  frm->Create();
  frm->bbExit.Click();
  EXPECT_EQ(ui.close_requests, 1);
  // During a transfer the command is disabled.
  frm->EnableControls(false);
  frm->bbExit.Click();
  EXPECT_EQ(ui.close_requests, 1);
}

// EnableControls(false) disables the port list, file-open and exit only. Connect and the file name
// box stay enabled, and true enables all three again.
TEST_F(SettingsTest, EnableControlsSwitchesTheThreeCommandsOnly) {
  frm->Create();
  frm->EnableControls(false);
  EXPECT_FALSE(frm->cbPort.Enabled());
  EXPECT_FALSE(frm->bbFileOpen.Enabled());
  EXPECT_FALSE(frm->bbExit.Enabled());
  EXPECT_TRUE(frm->bbConnect.Enabled());
  EXPECT_TRUE(frm->edFileName.Enabled());
  frm->EnableControls(true);
  EXPECT_TRUE(frm->cbPort.Enabled() && frm->bbFileOpen.Enabled() && frm->bbExit.Enabled());
}

// ---- Editions.

struct EditionCase {
  // Each field is the value expected after Create for this edition. The last one is the text
  // expected in FBannerText, which need not match the banner label's caption.
  const char* edition;
  const char* caption;
  bool banner_visible;
  const char* banner_text;
  TColor banner_color;
  TForm::Icon icon;
  const char* magic;
  bool sign_patch;
  const char* supervisor_code;
  const char* banner_text_on_open;
};

// gtest prints a failing parameter with this function, so a failure shows the edition name instead
// of the struct's raw bytes.
void PrintTo(const EditionCase& c, std::ostream* os) { *os << c.edition; }

class EditionTest : public FormTest, public ::testing::WithParamInterface<EditionCase> {};

TEST_P(EditionTest, SetsTheEditionConstantsAndTheWindow) {
  const EditionCase& c = GetParam();
  MakeForm(c.edition);
  frm->Create();

  EXPECT_EQ(frm->FEdition, c.edition);
  EXPECT_EQ(frm->MainFrm.Caption(), std::string(c.caption) + "(V2.06) 23-Dec-2002");
  EXPECT_EQ(frm->lblLogoName.Visible(), c.banner_visible);
  EXPECT_EQ(frm->lblLogoName.Caption(), c.banner_text);
  EXPECT_EQ(frm->lblLogoName.Color(), c.banner_color);
  EXPECT_EQ(frm->lblLogoName.FontColor(), clBtnHighlight);
  EXPECT_EQ(frm->MainFrm.WindowIcon(), c.icon);
  EXPECT_EQ(frm->FImageMagic, c.magic);
  EXPECT_EQ(frm->FImageMagicLength, static_cast<int32_t>(std::string(c.magic).size()));
  EXPECT_EQ(frm->FSignPatch, c.sign_patch);
  EXPECT_EQ(frm->FSupervisorCode, c.supervisor_code);
  // The done counter is one past the code's length, so a five-character code gives 6. The engineer
  // counter below follows the same rule.
  EXPECT_EQ(frm->FSupervisorDone, static_cast<int32_t>(std::string(c.supervisor_code).size()) + 1);
  EXPECT_EQ(frm->FEngineerCode, "qoxim");
  EXPECT_EQ(frm->FEngineerDone, 6);
  // Both match counters start at 1, and neither code mode is on after start-up.
  EXPECT_EQ(frm->FSupervisorMatch, 1);
  EXPECT_EQ(frm->FEngineerMatch, 1);
  EXPECT_FALSE(frm->FSupervisorMode);
  EXPECT_FALSE(frm->FEngineerMode);
  EXPECT_EQ(frm->FBannerText, c.banner_text_on_open);
}

// The last two cases show that editions are compared exactly and case-sensitively: an unknown or
// lower-case name gets the standard row.
INSTANTIATE_TEST_SUITE_P(
    Editions, EditionTest,
    ::testing::Values(
        EditionCase{"ZELT", "UPGRADE TOOL ", true, "Simple and Speedy", clGray, TForm::Icon::Main, "ZELT", false,
                    "80619", "Simple and Speedy"},
        EditionCase{"FACTORY", "FACTORY UPGRADE ", true, "FACTORY ONLY", clGreen, TForm::Icon::Main, "ZELT", false,
                    "80619", "FACTORY ONLY"},
        EditionCase{"QUARTZLINE", "QUARTZ LINE UPGRADE ", false, "Simple and Speedy", clGray, TForm::Icon::Own,
                    "QZLQZLQZL1", true, "pebbleox", "QUARTZLINE"},
        EditionCase{"VALOTRON", "VALOTRON UPGRADE ", true, "VALOTRON", clGreen, TForm::Icon::Main, "ZELT", false,
                    "80619", "VALOTRON"},
        // Editions are compared exactly: anything else gets the standard row.
        EditionCase{"zelt-custom", "UPGRADE TOOL ", true, "Simple and Speedy", clGray, TForm::Icon::Main, "ZELT",
                    false, "80619", "Simple and Speedy"},
        EditionCase{"factory", "UPGRADE TOOL ", true, "Simple and Speedy", clGray, TForm::Icon::Main, "ZELT", false,
                    "80619", "Simple and Speedy"}),
    [](const ::testing::TestParamInfo<EditionCase>& info) {
      std::string n;
      // gtest test names allow only letters, digits and '_', so every other character becomes '_':
      // "a-b" names a case "a_b".
      for (char ch : std::string(info.param.edition)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

}  // namespace
}  // namespace stb::testing
