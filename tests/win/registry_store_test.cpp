// The settings in the Windows registry (under wine when cross-built): a first
// run makes the key, stored values read back in a later run, a missing value
// reads as empty, and a value of another type is an error. Each test uses a
// key of its own below HKEY_LOCAL_MACHINE and removes it afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "main/main_window.h"
#include "platform/errors.h"
#include "platform/settings_store.h"
#include "platform/testing/fakes.h"
#include "serial/testing/fake_serial_port.h"

namespace stb {
namespace {

constexpr REGSAM kView = KEY_WOW64_32KEY;  // the view the store uses

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    sub_ = "SOFTWARE\\stbupgrade-test\\run" + std::to_string(seed() % 1000000);
    path_ = "\\" + sub_;
  }
  void TearDown() override {
    ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, sub_.c_str(), kView, 0);
    ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\stbupgrade-test", kView, 0);
  }
  // A value as another program (or an earlier version) left it.
  void SetRaw(const std::string& name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, sub_.c_str(), 0, nullptr, 0, KEY_WRITE | kView, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(key);
  }
  std::string sub_, path_;
};

TEST_F(RegistryStoreTest, AFirstRunMakesTheKeyAndALaterRunReadsIt) {
  auto store = CreateSystemSettingsStore();
  EXPECT_FALSE(store->OpenKey(path_));  // opening never creates
  store->CreateKey(path_);
  store->WriteString("FileName", "C:\\images\\stb 1.bin");
  store->WriteString("ComPort", "COM3");
  store->WriteString("PortIndex", "");
  store->CloseKey();

  auto later = CreateSystemSettingsStore();
  ASSERT_TRUE(later->OpenKey(path_));
  EXPECT_EQ(later->ReadString("FileName"), "C:\\images\\stb 1.bin");
  EXPECT_EQ(later->ReadString("ComPort"), "COM3");
  EXPECT_EQ(later->ReadString("PortIndex"), "");
  EXPECT_EQ(later->ReadString("Missing"), "");  // a missing value reads as empty
  later->WriteString("ComPort", "COM4");        // opened for writing as well
  later->CloseKey();
  ASSERT_TRUE(later->OpenKey(path_));
  EXPECT_EQ(later->ReadString("ComPort"), "COM4");
}

TEST_F(RegistryStoreTest, AValueOfAnotherTypeIsAnError) {
  const DWORD number = 2;
  SetRaw("PortIndex", REG_DWORD, &number, sizeof number);
  SetRaw("Empty", REG_SZ, "", 0);  // stored without its terminating zero
  auto store = CreateSystemSettingsStore();
  ASSERT_TRUE(store->OpenKey(path_));
  EXPECT_THROW(store->ReadString("PortIndex"), ESettingsError);
  EXPECT_EQ(store->ReadString("Empty"), "");
}

TEST_F(RegistryStoreTest, WritingWithoutAnOpenKeyIsAnError) {
  auto store = CreateSystemSettingsStore();
  EXPECT_THROW(store->WriteString("FileName", "x"), ESettingsError);
  EXPECT_EQ(store->ReadString("FileName"), "");
}

// The window's start-up on the registry: the first run stores the first-run
// values, and what the window stores on close is what the next start reads.
TEST_F(RegistryStoreTest, TheWindowKeepsItsSettingsInTheRegistry) {
  testing::FakeSerialPort port;
  testing::FakeUi ui;
  auto store = CreateSystemSettingsStore();
  // The window's key is fixed; a test key stands in for it through a store
  // that maps the path.
  struct Mapped : ISettingsStore {
    ISettingsStore& inner;
    std::string path;
    Mapped(ISettingsStore& i, std::string p) : inner(i), path(std::move(p)) {}
    bool OpenKey(const std::string&) override { return inner.OpenKey(path); }
    void CreateKey(const std::string&) override { inner.CreateKey(path); }
    std::string ReadString(const std::string& n) override { return inner.ReadString(n); }
    void WriteString(const std::string& n, const std::string& v) override { inner.WriteString(n, v); }
    void CloseKey() override { inner.CloseKey(); }
  } mapped(*store, path_);
  {
    TMainFrm first(port, ui, mapped);
    first.Create();
    ASSERT_TRUE(store->OpenKey(path_));
    EXPECT_EQ(store->ReadString("FileName"), "");
    EXPECT_EQ(store->ReadString("ComPort"), "COM1");
    EXPECT_EQ(store->ReadString("PortIndex"), "0");
    store->CloseKey();
    first.cbPort.Select(2);
    first.edFileName.SetText("  C:\\stb.bin ");
    first.Close();
  }
  ASSERT_TRUE(store->OpenKey(path_));
  EXPECT_EQ(store->ReadString("FileName"), "C:\\stb.bin");  // trimmed
  EXPECT_EQ(store->ReadString("ComPort"), "COM3");
  EXPECT_EQ(store->ReadString("PortIndex"), "2");
  store->CloseKey();
  port.ClosePort();
  TMainFrm second(port, ui, mapped);
  second.Create();
  EXPECT_EQ(second.cbPort.Text(), "COM3");
  EXPECT_EQ(port.DeviceName(), "COM3");
  EXPECT_TRUE(ui.exceptions.empty()) << ui.exceptions.front();
}

}  // namespace
}  // namespace stb
