#!/usr/bin/env bash
# The station from the command line with its output going to a file, as a
# line's script runs it: one plain line per box's start and end and a
# closing line of counters, no terminal codes; the journal appended, never
# truncated; SIGINT ends it once the current transfers have ended; a wrong
# option gets status 2.
source "$(dirname "$0")/script_common.sh"

printf 'ZELT0102030A0B0C0100050000000000CSTB100x' >"$dir/stb.bin"
head -c 30000 /dev/urandom >>"$dir/stb.bin"

# Starts a line of simulated boxes with the given options; sets $ports.
start_line() {
  "$tool" sim --sw 01.00.05 "$@" >"$dir/line.out" 2>&1 &
  sim_pid=$!
  ports=()
  for _ in $(seq 100); do
    mapfile -t ports < <(sed -n 's/^device [0-9]*: //p' "$dir/line.out")
    [ "${#ports[@]}" -gt 0 ] && return
    sleep 0.1
  done
  fail "the line printed no devices: $(cat "$dir/line.out")"
}
stop_line() {
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}
port_args() { for p in "${ports[@]}"; do printf -- '--port\n%s\n' "$p"; done; }

# ---- Two boxes, two runs each: four boxes in all, then the station ends.
printf '{"earlier":true}\n' >"$dir/journal.jsonl"
start_line --boxes 2 --runs 2
mapfile -t args < <(port_args)
(cd "$dir" && "$tool" station "${args[@]}" --file stb.bin --journal journal.jsonl --boxes 4 --timeout 60 \
  >station.out 2>station.err)
status=$?
stop_line
[ "$status" -eq 0 ] || fail "four good boxes exited $status: $(cat "$dir/station.out" "$dir/station.err")"
[ -s "$dir/station.err" ] && fail "standard error is not empty: $(cat "$dir/station.err")"
grep -q $'\033' "$dir/station.out" && fail "terminal codes in the plain output"
starts=$(grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2} /dev/pts/[0-9]+ start$' "$dir/station.out")
ends=$(grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2} /dev/pts/[0-9]+ end: done \(upgrade-done\), box STB100 hw 0A\.0B\.0C sw 01\.00\.0[0-5], 32 blocks, 0 retries, [0-9.]+ s$' "$dir/station.out")
[ "$starts" -eq 4 ] || fail "$starts start lines, not 4: $(cat "$dir/station.out")"
[ "$ends" -eq 4 ] || fail "$ends end lines, not 4: $(cat "$dir/station.out")"
[ "$(tail -n 1 "$dir/station.out")" = "Boxes 4/4  Success 4  Failure 0  In progress 0" ] ||
  fail "no closing line of counters: $(tail -n 1 "$dir/station.out")"
[ "$(wc -l <"$dir/station.out")" -eq 9 ] || fail "more than one line per event: $(cat "$dir/station.out")"
[ "$(head -n 1 "$dir/journal.jsonl")" = '{"earlier":true}' ] || fail "the journal was truncated"
[ "$(grep -c '"result":"done"' "$dir/journal.jsonl")" -eq 4 ] || fail "not four journal lines: $(cat "$dir/journal.jsonl")"

# ---- A box that fails: status 1, the failure on its end line.
start_line --boxes 1 --runs 1 --model STB999
mapfile -t args < <(port_args)
(cd "$dir" && "$tool" station "${args[@]}" --file stb.bin --journal journal.jsonl --boxes 1 --timeout 60 \
  >station.out 2>station.err)
status=$?
stop_line
[ "$status" -eq 1 ] || fail "a refused box exited $status"
grep -qE ' end: failed \(version-refused\), box STB999 .*: Target Model Mismatch : STB999$' "$dir/station.out" ||
  fail "no failed end line: $(cat "$dir/station.out")"

# ---- SIGINT while a box is being served: it ends, then the station does.
start_line --boxes 1 --baud 115200
mapfile -t args < <(port_args)
(cd "$dir" && exec "$tool" station "${args[@]}" --file stb.bin --journal journal.jsonl >station.out 2>station.err) &
station_pid=$!
for _ in $(seq 100); do
  grep -q ' start$' "$dir/station.out" && break
  sleep 0.1
done
kill -INT "$station_pid"
wait "$station_pid"
status=$?
stop_line
[ "$status" -eq 0 ] || fail "SIGINT during a good box exited $status: $(cat "$dir/station.out")"
grep -q 'stopping after the current transfers' "$dir/station.out" || fail "no line about stopping"
grep -qE ' end: done \(upgrade-done\)' "$dir/station.out" || fail "the box in progress did not end: $(cat "$dir/station.out")"

# ---- Wrong options.
"$tool" station --file stb.bin >/dev/null 2>"$dir/err"
[ $? -eq 2 ] || fail "no port did not give status 2"
grep -q 'no port: give --port DEV or --ports-from-system' "$dir/err" || fail "no message for a missing port"
"$tool" station --port /dev/null --file "$dir/missing.bin" >/dev/null 2>"$dir/err"
[ $? -eq 1 ] || fail "a missing file did not give status 1"

finish "station test passed"
