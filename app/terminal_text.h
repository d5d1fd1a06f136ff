// Text from outside the program on the operator's terminal. File contents,
// the box's lines, arguments and paths may hold control bytes: on a terminal
// an escape sequence among them would clear the screen, retitle or recolour
// the terminal, and a carriage return would overwrite the line before it.
// On a terminal they are shown escaped; into a file or a pipe the bytes go
// as they are, since machine readers rely on that.
#pragma once

#include <cstdio>
#include <string>

namespace stb::app {

// Control bytes (below 32 but tab, and 127) as \xNN; every other byte as it is.
std::string EscapeControls(const std::string& text);

// Whether the stream goes to a terminal.
bool IsTerminal(std::FILE* stream);

// The text as it is to be written to stream: escaped on a terminal.
std::string ForStream(std::FILE* stream, const std::string& text);
inline std::string ForStdout(const std::string& text) { return ForStream(stdout, text); }
inline std::string ForStderr(const std::string& text) { return ForStream(stderr, text); }

}  // namespace stb::app
