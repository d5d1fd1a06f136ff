#!/usr/bin/env bash
# Builds the command line and its tests into build-cli/ as on a machine
# without Qt (CMake is told that Qt 6 cannot be found), then runs them.
# Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S . -B build-cli -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DSTB_BUILD_BENCH=OFF -DSTB_WERROR="$werror" >/dev/null
if ! grep -Eiq '^STB_WITH_QT:BOOL=(OFF|FALSE|NO|0)?$' build-cli/CMakeCache.txt; then
  echo "build-cli: the window is configured although Qt was to be absent" >&2
  exit 1
fi
cmake --build build-cli -j"$(nproc)"
cd build-cli
ctest --output-on-failure -j"$(nproc)" "$@"
