// The system's own words for a Windows error code.
#pragma once

#include <windows.h>

#include <string>

namespace stb {

// FormatMessage's text for code, without its line end and final full stop
// ("Access is denied"); "error N" when the system has no text for it.
std::string SystemErrorText(DWORD code);

}  // namespace stb
