#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs CTest; in CI
# also the test of the installed Debian packages.
set -euo pipefail
cd "$(dirname "$0")"
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
# CI, where apt is at hand: the Debian packages are built, installed, tried
# and removed.
if [ "${CI:-}" = "true" ]; then
  ../scripts/package-test.sh
fi
