# Shared by the Windows test scripts under wine: the wine prefix from the
# first argument, a scratch folder removed at exit together with a simulated
# box still running, the count of failed checks, and a simulated box on the
# pseudo-terminal that wine's COM1 points at ($host names the Linux tool).
set -uo pipefail
prefix=${1:?usage: $0 WINE_PREFIX ...}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$(mktemp -d /tmp/stbupgrade-wine-XXXXXX)
mkdir -p "$prefix"
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Ends the script: status 1 when a check failed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "$1"
}

# A Linux path as the programs under wine name it (drive Z: is the root).
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# Starts a simulated box with the given options and points COM1 at it.
start_box() {
  "$host" sim --once --timeout 20 "$@" >"$dir/sim.out" 2>&1 &
  sim_pid=$!
  local device=
  for _ in $(seq 100); do
    device=$(sed -n 's/^device: //p' "$dir/sim.out")
    [ -n "$device" ] && break
    sleep 0.1
  done
  [ -n "$device" ] || fail "the simulated box printed no device: $(cat "$dir/sim.out")"
  ln -sfn "$device" "$prefix/com1"
}
# Lets the box finish its run (it reports it on its output), then ends it.
stop_box() {
  [ -n "$sim_pid" ] || return
  for _ in $(seq 50); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}
