#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer (and its leak checker) and
# UndefinedBehaviorSanitizer into build-asan/, then runs every test on it.
# A finding stops the program that met it with status 86, which no test
# takes for one of the program's own; leaks count as findings.
# Arguments go to ctest (e.g. -R soak).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-asan -DSTB_SANITIZE=ON -DSTB_WERROR=ON -DSTB_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-asan -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:exitcode=86:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS=exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:exitcode=86:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen
cd build-asan
ctest --output-on-failure -j"$(nproc)" "$@"
