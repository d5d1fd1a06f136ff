#!/usr/bin/env bash
# Terminal mode as a factory script uses it: each way an upgrade can end gives
# its exit status, the log alone goes to standard output, banners and message
# boxes to standard error, and the demo (the README's main job) runs through.
source "$(dirname "$0")/script_common.sh"

mkdir -p "$dir/images"
printf 'ZELT0102030A0B0C0100050000000000CSTB100x' >"$dir/images/stb.bin"
head -c 5000 /dev/urandom >>"$dir/images/stb.bin"

# Starts a simulated box with the given options; sets $device. The box ends
# after one run unless once= is set for the call: a box that stalls must
# keep its line open, since a line that closes is a pulled cable.
once=--once
start_box() { start_sim $once --timeout 10 "$@"; }
# Lets the box finish its run (it reports it on its output), then ends it.
stop_box() { stop_sim 50; }

# Runs the tool from $dir with the given options against $device; sets
# $status, and leaves the streams in run.out and run.err.
run_tool() {
  (cd "$dir" && "$tool" run --port "$device" --settings settings.ini "$@" >run.out 2>run.err)
  status=$?
}

# ---- A finished upgrade: status 0. The file is named relative to the
# folder the tool starts in, with a folder of its own.
start_box
run_tool --file images/stb.bin --once --timeout 60
[ "$status" -eq 0 ] || fail "a finished upgrade exited $status: $(cat "$dir/run.out" "$dir/run.err")"
stop_box
head -n 2 "$dir/run.out" | tr '\n' '|' | grep -q '^\[ Upgrade mode. \]|File open O.K.!|$' ||
  fail "standard output does not begin with the log: $(head -n 3 "$dir/run.out")"
grep -qx 'Upgrade End' "$dir/run.out" || fail "no 'Upgrade End' in the log"
grep -q 'banner: \|message: ' "$dir/run.out" && fail "banner or message lines on standard output"
grep -qx 'banner: Upgrade End!' "$dir/run.err" || fail "no banner line on standard error: $(cat "$dir/run.err")"
grep -qv '^banner: \|^message: \|^cause: \|^status: ' "$dir/run.err" &&
  fail "standard error holds more than banners, messages, causes and the status line"

# ---- Typed keys: Supervisor Mode lets a box with newer software through.
start_box --sw 01.00.09
run_tool --file images/stb.bin --keys 80619 --once --timeout 60
[ "$status" -eq 0 ] || fail "Supervisor Mode upgrade exited $status"
grep -qx 'Supervisor Mode' "$dir/run.out" || fail "the typed sequence did not switch Supervisor Mode on"
grep -qx '01.00.09: Software Version is High' "$dir/run.out" || fail "no warning line in Supervisor Mode"
stop_box
grep -q 'mode word SUPER' "$dir/sim.out" || fail "the box did not get SUPER: $(cat "$dir/sim.out")"

# ---- Each failure ends with status 1 and its line.
check_failure() {
  local line=$1
  shift
  start_box "$@"
  run_tool --file images/stb.bin --once --timeout 60
  [ "$status" -eq 1 ] || fail "$* exited $status, not 1"
  grep -qxF "$line" "$dir/run.out" || fail "$*: no '$line' in the log"
  stop_box
}
check_failure 'Upgrade Fail' --model STB200
check_failure 'DownLoad Failed' --fail-download
check_failure 'Flash CRC Check BAD !!!' --fail-flash

# An image that cannot be loaded, a port that does not open.
device=/dev/null
run_tool --file images/missing.bin --once
[ "$status" -eq 1 ] || fail "a missing image exited $status"
grep -qxF ' File open error, please open file first!' "$dir/run.out" || fail "no file open error in the log"
device="$dir/no-such-port"
run_tool --file images/stb.bin --once
[ "$status" -eq 1 ] || fail "a port that does not open exited $status"
grep -qx 'message: Serial Port Open Error' "$dir/run.err" || fail "no open error box: $(cat "$dir/run.err")"

# A packed file without records is not served: the download ends at once.
printf 'ZELT0102030A0B0C0100050000000768SSTB100x' >"$dir/images/empty.zdf"
start_box --transfer db-download
run_tool --file images/empty.zdf --transfer db-download --once --timeout 60
[ "$status" -eq 1 ] || fail "a damaged packed file exited $status"
grep -q 'is damaged (no records), nothing to download.$' "$dir/run.out" || fail "no damage line in the log"
stop_box

# ---- Time-outs: 3 while the transfer runs, the end's status once it ended.
once= start_box --stall 1
run_tool --file images/stb.bin --once --timeout 2
[ "$status" -eq 3 ] || fail "a stalled box gave $status, not 3"
stop_box
# A box whose line goes away in the middle of the transfer ends it at once,
# as a failure, without waiting for the time-out.
start_box --stall 1
started=$SECONDS
run_tool --file images/stb.bin --once --timeout 60
[ "$status" -eq 1 ] || fail "a lost line gave $status, not 1"
[ $((SECONDS - started)) -lt 30 ] || fail "a lost line waited for the time-out"
stop_box
start_box
run_tool --file images/stb.bin --timeout 4
[ "$status" -eq 0 ] || fail "a time-out after a finished upgrade gave $status, not 0"
stop_box

# ---- Without --once the tool runs until SIGTERM, which ends it normally.
(cd "$dir" && exec "$tool" run --port /dev/null --file images/stb.bin --settings settings.ini \
  >run.out 2>run.err </dev/null) &
pid=$!
# Once start-up has logged, the session's signal handling follows at once.
for _ in $(seq 100); do
  [ -s "$dir/run.out" ] && break
  sleep 0.1
done
sleep 0.5
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "SIGTERM gave $status, not 0"

# ---- The demo: a whole upgrade of the simulated box at the pace of a line.
"$tool" demo >"$dir/demo.out" 2>"$dir/demo.err"
status=$?
[ "$status" -eq 0 ] || fail "the demo exited $status: $(tail -n 3 "$dir/demo.out" "$dir/demo.err")"
grep -Eq '^demo: upgrade finished in [0-9.]+ s: the box received all 64 blocks \(65536 bytes\) intact, 1 resent, total checksum right; [0-9]+ bytes/s$' \
  "$dir/demo.out" || fail "the demo's summary: $(tail -n 1 "$dir/demo.out")"

finish "all terminal-mode checks passed"
