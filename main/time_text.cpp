/*
 * Formats the current local time with strftime, either as a bare time of day or as a dated
 * timestamp with a chosen number of fraction digits.
 */
#include "main/time_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace stb {

namespace {
std::string Format(std::time_t t, const char* format) {
  char text[64] = "";
  if (const std::tm* local = std::localtime(&t)) std::strftime(text, sizeof text, format, local);
  return text;
}
}  // namespace

std::string TimeOfDay() { return Format(std::time(nullptr), "%H:%M:%S"); }

std::string Timestamp(int fraction_digits) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
  std::string text = Format(system_clock::to_time_t(now), "%Y-%m-%d %H:%M:%S");
  if (fraction_digits <= 0) return text;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%06lld", static_cast<long long>(micros));
  // The six microsecond digits are cut, not rounded: 123456 microseconds with 3 digits gives
  // ".123".
  return text + "." + std::string(fraction, static_cast<size_t>(fraction_digits > 6 ? 6 : fraction_digits));
}

}  // namespace stb
