#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs CTest; then
# cross-builds the Windows programs and runs their tests under wine. In CI
# (CI=true) the tests run once more on a build with the sanitizers, and each
# fuzz target runs for a minute.
set -euo pipefail
cd "$(dirname "$0")"
scripts/build.sh
scripts/build-win.sh
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j"$(nproc)" "$@")
(cd build-win && ctest --output-on-failure -j"$(nproc)" "$@")
if [ "${CI:-}" = "true" ]; then
  scripts/sanitize.sh
  scripts/fuzz.sh 60
fi
