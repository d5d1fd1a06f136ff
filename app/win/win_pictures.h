// The window's pictures through the system's imaging component (WIC): the
// banner logo decoded from the PNG compiled into the program, and a picture
// of the window saved as a PNG file. COM must be initialised on the thread.
#pragma once

#include <windows.h>

#include <string>

namespace stb::app {

// Resource ids of resources/stbupgrade.rc.
inline constexpr int kMainIconId = 1;
inline constexpr int kOwnIconId = 2;
inline constexpr int kLogoId = 3;

// The logo scaled to fit width x height with its proportions kept, centred
// on a background of the given colour; null when it cannot be decoded.
HBITMAP LoadLogo(int width, int height, COLORREF background);
// Saves what the window's client area shows as a PNG file; false on failure.
bool SaveWindowPicture(HWND window, const std::wstring& path);

}  // namespace stb::app
