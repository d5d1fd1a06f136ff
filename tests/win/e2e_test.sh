#!/usr/bin/env bash
# stbupgrade.exe under wine against the Linux simulated box, over a
# pseudo-terminal that wine's COM1 points at: a full upgrade with a rejected
# block, a database upload whose packed file decodes to exactly the box's
# database, a database download of that file, and Ctrl+C (SIGINT, which wine
# turns into CTRL_C_EVENT).
#   tests/win/e2e_test.sh WINE_PREFIX path/to/stbupgrade.exe path/to/linux/stbupgrade
source "$(dirname "$0")/wine_common.sh"
exe=${2:?}
host=${3:?}

printf 'ZELT0102030A0B0C0100050000000000CSTB100x' >"$dir/stb.bin"
head -c 65536 /dev/urandom >>"$dir/stb.bin"

# Runs stbupgrade.exe with the given arguments; sets $status, leaves the
# streams in run.out and run.err, their Windows line ends made Linux ones.
run_exe() {
  "$here/wine.sh" "$prefix" "$exe" "$@" >"$dir/run.out" 2>"$dir/run.err"
  status=$?
  sed -i 's/\r$//' "$dir/run.out" "$dir/run.err"
}

# ---- A full upgrade; the box rejects block 3 once.
start_box --reject 3
run_exe run --port COM1 --file "$(winpath "$dir/stb.bin")" --once --timeout 60
[ "$status" -eq 0 ] || fail "the upgrade exited $status: $(tail -n 5 "$dir/run.out" "$dir/run.err")"
stop_box
grep -q 'upgrade: finished, 64 blocks, 1 resent, mode word PC___, total checksum ok' "$dir/sim.out" ||
  fail "the box: $(cat "$dir/sim.out")"
grep -qx '0003 Block Retry' "$dir/run.out" || fail "no retry of block 3 in the log"
grep -qx 'Upgrade End' "$dir/run.out" || fail "no 'Upgrade End' in the log"
grep -qx 'banner: Upgrade End!' "$dir/run.err" || fail "no banner line: $(cat "$dir/run.err")"

# ---- A database upload: dump.bin names the packed file dump.zdf.
printf 'ZELT0102030A0B0C0100050000000000CSTB100x' >"$dir/dump.bin"
head -c 3000 /dev/zero >>"$dir/dump.bin"
start_box --transfer db-upload --seed 7 --bad-frame 3 --out "$dir/box.bin"
run_exe run --port COM1 --file "$(winpath "$dir/dump.bin")" --transfer db-upload --once --timeout 120
[ "$status" -eq 0 ] || fail "the upload exited $status: $(tail -n 5 "$dir/run.out" "$dir/run.err")"
stop_box
[ -f "$dir/dump.zdf" ] || fail "no packed file dump.zdf"
ls "$dir" | grep -q '\.part$' && fail "a temporary upload file was left behind"
"$here/wine.sh" "$prefix" "$exe" unpack "$(winpath "$dir/dump.zdf")" "$(winpath "$dir/plain.bin")" >"$dir/unpack.out" 2>&1 ||
  fail "unpack failed: $(cat "$dir/unpack.out")"
cmp -s "$dir/plain.bin" "$dir/box.bin" || fail "the unpacked database differs from the box's"

# ---- A database download of that file to a box holding the same database.
start_box --transfer db-download --seed 7
run_exe run --port COM1 --file "$(winpath "$dir/dump.zdf")" --transfer db-download --once --timeout 120
[ "$status" -eq 0 ] || fail "the download exited $status: $(tail -n 5 "$dir/run.out" "$dir/run.err")"
stop_box
grep -q 'db-download: finished, .*total checksum ok, database matches' "$dir/sim.out" ||
  fail "the box: $(cat "$dir/sim.out")"

# ---- Ctrl+C ends a session normally; under --once it ends with 3, the
# transfer not having ended.
for once in no yes; do
  start_box --stall 1
  args=(run --port COM1 --file "$(winpath "$dir/stb.bin")")
  [ "$once" = yes ] && args+=(--once)
  "$here/wine.sh" "$prefix" "$exe" "${args[@]}" >"$dir/run.out" 2>"$dir/run.err" </dev/null &
  pid=$!
  for _ in $(seq 100); do
    grep -q '^DownLoad Start' "$dir/run.out" && break
    sleep 0.1
  done
  kill -INT "$pid"
  wait "$pid"
  status=$?
  expected=0
  [ "$once" = yes ] && expected=3
  [ "$status" -eq "$expected" ] || fail "Ctrl+C (--once: $once) gave $status, not $expected"
  stop_box
done

finish "all Windows end-to-end checks passed"
