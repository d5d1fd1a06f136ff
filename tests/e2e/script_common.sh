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

# Ends the script: status 1 when a check failed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "$1"
}
