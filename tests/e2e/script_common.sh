# Shared by the command-line test scripts: the tool's path from the first
# argument, a scratch folder removed at exit together with a simulated box
# still running (and the session logs of the runs), and the count of failed
# checks.
set -uo pipefail
tool=${1:?usage: $0 path/to/stbupgrade}
dir=$(mktemp -d /tmp/stbupgrade-script-XXXXXX)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# The session log of every run goes to the scratch folder, not the user's.
export XDG_DATA_HOME="$dir/data"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Starts a simulated box with the given options of "sim"; sets $device.
start_sim() {
  "$tool" sim "$@" >"$dir/sim.out" 2>&1 &
  sim_pid=$!
  device=
  for _ in $(seq 100); do
    device=$(sed -n 's/^device: //p' "$dir/sim.out")
    [ -n "$device" ] && return
    sleep 0.1
  done
  fail "the simulated box printed no device: $(cat "$dir/sim.out")"
}
# Ends the simulated box, after letting it finish its run for up to $1
# tenths of a second (none unless given).
stop_sim() {
  [ -n "$sim_pid" ] || return
  for _ in $(seq "${1:-0}"); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}

# Ends the script: status 1 when a check failed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "$1"
}
