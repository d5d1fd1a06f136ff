#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests into ./build-win with
# MinGW-w64; installs what is missing first. The programs need no DLL:
#   build-win/stbupgrade.exe         the command line
#   build-win/stbupgrade-window.exe  the window
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-win-deps.sh
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# The end-to-end tests play the box with the Linux build's simulated box.
host=()
if [ -x build/stbupgrade ]; then host=(-DSTB_HOST_STBUPGRADE="$PWD/build/stbupgrade"); fi
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DSTB_WERROR="$werror" "${launcher[@]}" "${host[@]}" >/dev/null
cmake --build build-win -j"$(nproc)"
