// The local time as text: the time of day for the status bar, and a full
// timestamp for the session log and the line trace.
#pragma once

#include <string>

namespace stb {

// "14:03:22"
std::string TimeOfDay();
// "2024-05-01 14:03:22.123" with the given number of second fractions
// (0 to 6 digits).
std::string Timestamp(int fraction_digits = 3);

}  // namespace stb
