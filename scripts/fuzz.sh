#!/usr/bin/env bash
# Builds the fuzz targets for libFuzzer with Debian's clang into build-fuzz/,
# the engine instrumented with them, and runs each target for a while on its
# seed corpus (fuzz/corpus/<target>/), as many at once as there are cores.
# A crash, a leak, a hang, a broken check or too much memory fails the run;
# the input that did it is kept in build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh [seconds per target, 60 unless given]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh clang libclang-rt-14-dev

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DSTB_LIBFUZZER=ON -DSTB_WERROR=ON \
  -DSTB_BUILD_TESTS=OFF -DSTB_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
targets=$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
# shellcheck disable=SC2086
cmake --build build-fuzz -j"$(nproc)" --target $targets

out=$PWD/build-fuzz
mkdir -p "$out/artifacts" "$out/logs"
# Runs one target; its output goes to a log, a line of figures to stdout.
run() {
  local t=$1
  mkdir -p "$out/corpus/$t"
  # The first folder takes what the run finds; the seed corpus is only read.
  if "$out/fuzz/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$t-" "$out/corpus/$t" "fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1; then
    local done_line
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$out/logs/$t.log" | tail -1)
    echo "$t: ${done_line#*DONE   }"
  else
    echo "$t: FAILED (log: build-fuzz/logs/$t.log)"
    tail -n 60 "$out/logs/$t.log"
    return 1
  fi
}

echo "Fuzzing each target for $seconds s:"
# As many targets at once as there are cores, a batch at a time.
batch=$(nproc)
failed=0
set -- $targets
while [ $# -gt 0 ]; do
  pids=()
  for _ in $(seq "$batch"); do
    [ $# -gt 0 ] || break
    run "$1" &
    pids+=($!)
    shift
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz.sh: a target failed; its input is in build-fuzz/artifacts/ (add it to fuzz/corpus/ once fixed)"
  exit 1
fi
