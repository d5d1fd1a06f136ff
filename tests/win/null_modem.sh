#!/usr/bin/env bash
# Runs a Windows test with COM1 and COM2 joined by a null-modem line: the two
# ends of a linked pseudo-terminal pair, made by socat.
# With --display it gets a virtual X display too, for the system's boxes.
#   tests/win/null_modem.sh PREFIX [--display] program.exe [args...]
set -uo pipefail
prefix=$1
shift
here=$(dirname "$0")
xvfb_pid=
if [ "${1:-}" = --display ]; then
  shift
  for n in $(seq 121 160); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { export DISPLAY=:$n; break; }
  done
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 0.5
fi
log=$(mktemp)
socat -d -d pty,raw,echo=0 pty,raw,echo=0 2>"$log" &
socat_pid=$!
trap 'kill $socat_pid $xvfb_pid 2>/dev/null; wait $socat_pid 2>/dev/null; rm -f "$log"' EXIT
ends=()
for _ in $(seq 50); do
  mapfile -t ends < <(grep -o '/dev/pts/[0-9]*' "$log")
  [ ${#ends[@]} -ge 2 ] && break
  sleep 0.1
done
if [ ${#ends[@]} -lt 2 ]; then
  echo "socat made no pseudo-terminal pair: $(cat "$log")" >&2
  exit 1
fi
mkdir -p "$prefix"
ln -sfn "${ends[0]}" "$prefix/com1"
ln -sfn "${ends[1]}" "$prefix/com2"
STB_TEST_NULL_MODEM=1 "$here/wine.sh" "$prefix" "$@"
