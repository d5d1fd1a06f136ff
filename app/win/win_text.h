// Text of the engine (byte strings) for the Win32 controls and back.
#pragma once

#include <string>

namespace stb::app {

// Well-formed UTF-8 (plain ASCII included) is shown as such; anything else
// (bytes from the box, a file name in the system's code page) through the
// system's code page, so that every byte of a log line stays visible.
std::wstring FromEngine(const std::string& s);
// Into the system's code page, which the engine's file functions take.
std::string ToEngine(const std::wstring& s);

}  // namespace stb::app
