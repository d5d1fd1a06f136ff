#!/usr/bin/env bash
# Installs the Debian 12 packages that cross-build the Windows programs and
# test them: MinGW-w64 (posix threads), GoogleTest's sources, wine, socat for
# the null-modem line between two COM ports, Xvfb for the window.
# Idempotent (scripts/install-packages.sh).
set -euo pipefail

packages=(
  cmake make
  g++-mingw-w64-x86-64-posix mingw-w64 binutils-mingw-w64-x86-64
  googletest
  wine wine64
  socat xvfb xauth x11-utils
)

exec "$(dirname "$0")/install-packages.sh" "${packages[@]}"
