#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs CTest. In CI
# (CI=true) the tests run once more on a build with the sanitizers, each fuzz
# target runs for a minute, and the Debian packages are built, installed,
# tried and removed.
set -euo pipefail
cd "$(dirname "$0")"
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j"$(nproc)" "$@")
if [ "${CI:-}" = "true" ]; then
  scripts/sanitize.sh
  scripts/fuzz.sh 60
  scripts/package-test.sh
fi
