#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs CTest; then
# cross-builds the Windows programs and runs their tests under wine. In CI
# (CI=true) the tests run once more on a build with the sanitizers, each fuzz
# target runs for a minute, and the Debian package is built, installed, tried
# and removed. The last line counts the CTest runs' tests.
set -euo pipefail
cd "$(dirname "$0")"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# Runs CTest in a build folder, keeping its output to count it at the end.
run_ctest() {
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure -j"$(nproc)" "$@") 2>&1 | tee "$logs/$(basename "$dir").log"
}

scripts/build.sh
scripts/build-win.sh
export QT_QPA_PLATFORM=offscreen
run_ctest build "$@"
run_ctest build-win "$@"
if [ "${CI:-}" = "true" ]; then
  scripts/sanitize.sh "$@" 2>&1 | tee "$logs/build-asan.log"
  scripts/fuzz.sh 60
  scripts/build-cli-only.sh "$@" 2>&1 | tee "$logs/build-cli.log"
  scripts/package-test.sh
fi
# "N% tests passed, F tests failed out of T" from each run, added up.
cat "$logs"/*.log | awk '/tests passed, [0-9]+ tests failed out of/ {
  failed += $4; total += $NF } END { printf "tests: %d passed, %d failed\n", total - failed, failed }'
