// The text and number helpers the window's subsystems share.
#include "main/text_util.h"

#include <cfenv>
#include <limits>

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace stb {
namespace {

TEST(StrToInt, ReadsSigned32BitDecimals) {
  const std::pair<const char*, int32_t> good[] = {
      {"0", 0},         {"0000000042", 42},         {"   7", 7},          {"+12", 12},
      {"-5", -5},       {"  -0000005", -5},         {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"00000000000000000001", 1}};
  for (const auto& [text, value] : good) EXPECT_EQ(StrToInt(text), value) << text;

  for (const char* text : {"", " ", "+", "-", "1 ", "1x", "x1", "0x10", "$10", "\t1", "1.0", "2147483648",
                           "-2147483649", "99999999999999999999", "--1", "+-1"}) {
    SCOPED_TRACE(text);
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

TEST(Trim, RemovesBlanksAndControlCharactersAtBothEnds) {
  EXPECT_EQ(Trim(" \t\r\n/a b/c.bin \x01\x1f "), "/a b/c.bin");
  EXPECT_EQ(Trim("COM1"), "COM1");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("\xE9t\xE9"), "\xE9t\xE9") << "bytes above 127 are text";
}

TEST(Format, NumbersAndVersions) {
  EXPECT_EQ(FormatInt("%4.4lld", 7), "0007");
  EXPECT_EQ(FormatInt("%4.4lld", 12345), "12345");
  EXPECT_EQ(FormatInt("%10.10lld", 768), "0000000768");
  EXPECT_EQ(FormatVersion(1, 0x0A, 0xFF), "01.0A.FF");
  EXPECT_EQ(FormatVersion(0, 0, 0), "00.00.00");
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  const std::pair<long double, long long> cases[] = {
      {0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {3.5L, 4}, {-0.5L, 0}, {-1.5L, -2}, {-2.5L, -2}, {-2.6L, -3}, {-2.4L, -2},
      {2.4999L, 2}, {2.5001L, 3}, {99.5L, 100}, {0.0L, 0}, {-0.0L, 0}, {0.49999999999999999L, 0},
      {4503599627370497.5L, 4503599627370498}, {1e18L + 0.5L, 1000000000000000000}, {1e18L + 1.5L, 1000000000000000002},
      {-1e18L - 1.5L, -1000000000000000002}, {9.0e18L, std::numeric_limits<long long>::max()},
      {-9.0e18L, std::numeric_limits<long long>::min()}};
  for (const auto& [x, r] : cases) EXPECT_EQ(RoundHalfEven(x), r) << static_cast<double>(x);
  EXPECT_EQ(RoundHalfEven(std::numeric_limits<long double>::quiet_NaN()), 0);
  // Whatever rounding mode the caller left set.
  std::fesetround(FE_UPWARD);
  EXPECT_EQ(RoundHalfEven(2.5L), 2);
  EXPECT_EQ(RoundHalfEven(2.2L), 2);
  std::fesetround(FE_TONEAREST);
}

TEST(IsHexDigit, DigitsAndLettersOfEitherCase) {
  for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(IsHexDigit(c)) << c;
  for (char c : std::string("gG /:@`x\0", 9)) EXPECT_FALSE(IsHexDigit(c)) << c;
}

}  // namespace
}  // namespace stb
