#!/usr/bin/env bash
# Installs the Debian 12 packages that cross-build the Windows programs and
# test them: MinGW-w64 (posix threads), GoogleTest's sources, wine, socat for
# the null-modem line between two COM ports, Xvfb for the window.
# Idempotent, like install-deps.sh.
set -euo pipefail

packages=(
  cmake make
  g++-mingw-w64-x86-64-posix mingw-w64 binutils-mingw-w64-x86-64
  googletest
  wine wine64
  socat xvfb xauth x11-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
