# Cross-builds the Windows programs on Linux with MinGW-w64 (Debian packages
# g++-mingw-w64-x86-64-posix and mingw-w64). The posix flavour of the compiler
# gives std::thread and std::mutex. Everything is linked statically, so the
# executables need no DLL beside them.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(STB_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${STB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${STB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${STB_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${STB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++, libgcc or winpthread DLL: -static links them all in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# A release build carries no symbols: the programs stay small enough to mail.
# -O2, as on Linux: GCC 12's -O3 takes std::string's appends for overlapping
# copies (a false -Wrestrict, which -Werror would stop at).
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of a release build")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Tests run under wine where it is installed.
find_program(STB_WINE wine)
if(STB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${STB_WINE})
endif()
