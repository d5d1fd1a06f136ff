#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs CTest; then
# cross-builds the Windows programs and runs their tests under wine.
set -euo pipefail
cd "$(dirname "$0")"
scripts/build.sh
scripts/build-win.sh
export QT_QPA_PLATFORM=offscreen
status=0
(cd build && ctest --output-on-failure -j"$(nproc)" "$@") || status=1
(cd build-win && ctest --output-on-failure -j"$(nproc)" "$@") || status=1
exit $status
