// What the Win32 window shows of the engine's texts, and the open-file
// dialog's filter as GetOpenFileName takes it.
#include <gtest/gtest.h>

#include <string>

#include "app/win/win_text.h"
#include "app/win/win_ui_services.h"

namespace stb::app {
namespace {

TEST(WinText, Utf8IsShownAsSuchAndOtherBytesOneCharacterEach) {
  EXPECT_EQ(FromEngine("UPGRADE TOOL (V2.06) 23-Dec-2002"), L"UPGRADE TOOL (V2.06) 23-Dec-2002");
  EXPECT_EQ(FromEngine("Gr\xC3\xBC\xC3\x9F"), L"Gr\u00FC\u00DF");
  // Bytes from the box that are not UTF-8 all stay visible.
  const std::wstring raw = FromEngine(std::string("A\xFF\x80" "B", 4));
  EXPECT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw.front(), L'A');
  EXPECT_EQ(raw.back(), L'B');
  EXPECT_EQ(FromEngine(""), L"");
  // File names go back to the engine in the system's code page.
  EXPECT_EQ(ToEngine(L"C:\\images\\stb.bin"), "C:\\images\\stb.bin");
  EXPECT_EQ(ToEngine(L""), "");
}

TEST(WinText, TheFilterHasItsThreeEntriesEachEndedByAZero) {
  const std::wstring filter =
      WinFilter("*.bin (Binary File)|*.bin|*.zdf (Zelt Data File)|*.zdf|*.zaf (Zelt Upgrade File)|*.zaf");
  const std::wstring expected(L"*.bin (Binary File)\0*.bin\0*.zdf (Zelt Data File)\0*.zdf\0"
                              L"*.zaf (Zelt Upgrade File)\0*.zaf\0\0",
                              88);
  EXPECT_EQ(filter, expected);
}

}  // namespace
}  // namespace stb::app
