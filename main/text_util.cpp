/*
 * Text and number helpers: trimming of control characters and blanks, strict decimal parsing that
 * raises EConvertError, printf-style integer formatting, a dotted hex version string, and
 * half-to-even rounding done with integer arithmetic.
 */
#include "main/text_util.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/errors.h"
#include "platform/hot_path.h"

namespace stb {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

int32_t StrToInt(const std::string& s) {
  auto fail = [&]() -> int32_t { throw EConvertError("'" + s + "' is not a valid integer value"); };
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Empty text, blanks alone or a sign without digits fail here.
  if (i >= s.size()) return fail();
  long long value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return fail();
    value = value * 10 + (c - '0');
    // The bound keeps the long long far from overflow and still admits "-2147483648", which
    // negates to the int32 minimum; "+2147483648" passes this check but fails the range check
    // below.
    if (value > 2147483648LL) return fail();
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return fail();
  return static_cast<int32_t>(value);
}

std::string FormatInt(const char* format, long long value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

std::string FormatVersion(long long a, long long b, long long c) {
  // Precision 2 pads with zeros: (1, 10, 255) gives "01.0A.FF".
  return FormatInt("%2.2llX", a) + "." + FormatInt("%2.2llX", b) + "." + FormatInt("%2.2llX", c);
}

STB_HOT long long RoundHalfEven(long double x) {
  if (std::isnan(x)) return 0;
  // Beyond these bounds the cast below would leave long long's range, so the result saturates.
  if (x >= 9.0e18L) return std::numeric_limits<long long>::max();
  if (x <= -9.0e18L) return std::numeric_limits<long long>::min();
  // The conversion cuts toward zero, and the part cut off is exact in long
  // double, so no rounding mode takes part. Done here rather than with the
  // library's nearbyint: this runs for every block.
  const long long whole = static_cast<long long>(x);
  const long double part = x - static_cast<long double>(whole);
  const long long odd = whole & 1;
  // 2.5 gives whole 2, part 0.5, even, so 2; 3.5 gives 4; -2.5 gives whole -2, part -0.5, so -2.
  if (part > 0.5L || (part == 0.5L && odd)) return whole + 1;
  if (part < -0.5L || (part == -0.5L && odd)) return whole - 1;
  return whole;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace stb
