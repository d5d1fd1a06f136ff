// The width of the console that standard error writes to.
#include <windows.h>

#include "platform/console_events.h"

namespace stb {

int ConsoleColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace stb
