#!/usr/bin/env bash
# The command line as a technician uses it: the database upload in terminal
# mode against the simulated box, unpack and info on its file, and the clear
# one-line errors of info and unpack for files they cannot read.
source "$(dirname "$0")/script_common.sh"

# Runs a command that must fail with status 1 and one line on stderr holding
# the given text, and nothing on stdout.
expect_error() {
  local text=$1
  shift
  local out err status
  out=$("$@" 2>"$dir/err")
  status=$?
  err=$(cat "$dir/err")
  [ "$status" -eq 1 ] || fail "$* exited $status, not 1"
  [ -z "$out" ] || fail "$* printed on stdout: $out"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$* printed more than one line: $err"
  case "$err" in *"$text"*) ;; *) fail "$*: '$err' does not say '$text'" ;; esac
}

# ---- A database upload from a simulated 1 MB box, frames in random pieces,
# two of them bad, with the progress drawn on a terminal.
"$tool" sim --transfer db-upload --flash 1 --frame-split 3 --bad-frame 3 --bad-eeprom --seed 7 --once \
  --out "$dir/box.bin" >"$dir/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^device: ' "$dir/sim.out" && break
  sleep 0.1
done
device=$(sed -n 's/^device: //p' "$dir/sim.out")
[ -n "$device" ] || fail "the simulated box printed no device"

# The selected file names the packed file: dump.bin gives dump.zdf.
printf 'ZELT0102030A0B0C0100050000000000CSTB100x' >"$dir/dump.bin"
head -c 3000 /dev/zero >>"$dir/dump.bin"

# script(1) gives the tool a terminal, so that it draws its bars.
script -qec "'$tool' run --port '$device' --file '$dir/dump.bin' --settings '$dir/settings.ini' \
  --transfer db-upload --once --timeout 120" "$dir/run.typescript" >/dev/null 2>&1
status=$?
[ "$status" -eq 0 ] || fail "run --transfer db-upload --once exited $status"
wait "$sim_pid"
sim_status=$?
sim_pid=
[ "$sim_status" -eq 0 ] || fail "the simulated box did not finish: $(cat "$dir/sim.out")"
grep -q 'DB upload finished !' "$dir/run.typescript" || fail "no 'DB upload finished !' in the terminal output"
grep -q '"'"$dir"'/dump.zdf"' "$dir/run.typescript" || fail "the log does not name the packed file"
grep -Eq 'DB upload +\[#' "$dir/run.typescript" || fail "no progress bar drawn"
grep -q '100%' "$dir/run.typescript" || fail "the bar never reached 100%"
[ -f "$dir/dump.zdf" ] || fail "no packed file dump.zdf"
ls "$dir" | grep -q '\.part$' && fail "a temporary upload file was left behind"

# The packed file decodes to exactly what the box holds: 192 blocks and the
# EEPROM frame.
"$tool" unpack "$dir/dump.zdf" "$dir/plain.bin" >"$dir/unpack.out" || fail "unpack failed"
grep -q '^193 blocks (197632 bytes) written to ' "$dir/unpack.out" || fail "unpack said: $(cat "$dir/unpack.out")"
cmp -s "$dir/plain.bin" "$dir/box.bin" || fail "the unpacked database differs from the box's"
# unpack writes its whole output or nothing: past the file-size limit it
# stops with the system's reason and leaves an earlier output as it was.
printf 'an earlier output' >"$dir/limited.bin"
expect_error "Cannot write file $dir/limited.bin: File too large" \
  bash -c 'trap "" XFSZ; ulimit -f 100; exec "$0" unpack "$1" "$2"' "$tool" "$dir/dump.zdf" "$dir/limited.bin"
[ "$(cat "$dir/limited.bin")" = 'an earlier output' ] || fail "unpack past the limit changed the earlier output"
[ -e "$dir/limited.bin.part" ] && fail "unpack past the limit left its temporary file"
"$tool" info "$dir/dump.zdf" >"$dir/info.out" || fail "info on the packed file failed"
grep -q '^Type       : ZDBASE$' "$dir/info.out" || fail "info: $(cat "$dir/info.out")"
grep -q '^Model      : STB100$' "$dir/info.out" || fail "info: $(cat "$dir/info.out")"
grep -q '^StartBlock : 768  (4096 Bytes)$' "$dir/info.out" || fail "info: $(cat "$dir/info.out")"
grep -q '^Records    : 193 ' "$dir/info.out" || fail "info: $(cat "$dir/info.out")"

# ---- Files that info and unpack cannot use.
expect_error "Cannot open file $dir/missing.zdf" "$tool" info "$dir/missing.zdf"
expect_error "Cannot open file $dir/missing.zdf" "$tool" unpack "$dir/missing.zdf" "$dir/out.bin"
printf 'just some text\n' >"$dir/text.bin"
expect_error "not an image in the converted format" "$tool" info "$dir/text.bin"
expect_error "not an image in the converted format" "$tool" unpack "$dir/text.bin" "$dir/out.bin"
printf 'ZELT0102030A0B0C01000500000000' >"$dir/short.bin"
expect_error "shorter than its own header" "$tool" info "$dir/short.bin"
# A packed file cut in the middle of its last record, and one with a
# damaged record mark.
size=$(stat -c %s "$dir/dump.zdf")
head -c $((size - 100)) "$dir/dump.zdf" >"$dir/cut.zdf"
expect_error "damaged packed file" "$tool" unpack "$dir/cut.zdf" "$dir/out.bin"
expect_error "damaged packed file" "$tool" info "$dir/cut.zdf"
header=$(sed -n 's/^Header     : \([0-9]*\) bytes$/\1/p' "$dir/info.out")
cp "$dir/dump.zdf" "$dir/mark.zdf"
printf '\007' | dd of="$dir/mark.zdf" bs=1 seek=$((header + 1)) conv=notrunc status=none
expect_error "damaged packed file" "$tool" unpack "$dir/mark.zdf" "$dir/out.bin"
[ -e "$dir/out.bin" ] && fail "unpack wrote an output file for a damaged input"
# A packed file with its header alone holds no database.
head -c "$header" "$dir/dump.zdf" >"$dir/empty.zdf"
expect_error "damaged packed file" "$tool" info "$dir/empty.zdf"
expect_error "damaged packed file" "$tool" unpack "$dir/empty.zdf" "$dir/out.bin"
# unpack never writes over the file it reads.
cp "$dir/dump.zdf" "$dir/same.zdf"
expect_error "Cannot create file $dir/same.zdf" "$tool" unpack "$dir/same.zdf" "$dir/same.zdf"
cmp -s "$dir/same.zdf" "$dir/dump.zdf" || fail "unpack changed its own input"
# A file far larger than memory is read only as far as needed. Its blocks
# cannot be numbered in four digits: info says so, and run refuses it.
printf 'ZELT0102030A0B0C0100050000000000CSTB100x' >"$dir/huge.bin"
truncate -s 64G "$dir/huge.bin"
limit="\"$dir/huge.bin\" needs 67108864 blocks from block 0; the box can address blocks up to 9999, nothing to download."
"$tool" info "$dir/huge.bin" >"$dir/huge.out" 2>"$dir/huge.err"
[ $? -eq 1 ] || fail "info on a huge image must exit 1"
grep -q '^StartBlock : 0  (68719476736 Bytes)$' "$dir/huge.out" || fail "info on a huge image: $(cat "$dir/huge.out")"
[ "$(cat "$dir/huge.err")" = "stbupgrade: $limit" ] || fail "info on a huge image said: $(cat "$dir/huge.err")"
"$tool" run --file "$dir/huge.bin" --port "$dir/no-such-port" --settings "$dir/huge.ini" --once \
  >"$dir/huge-run.out" 2>/dev/null
[ $? -eq 1 ] || fail "run --once with a huge image must exit 1"
grep -qxF "$limit" "$dir/huge-run.out" || fail "run with a huge image logged: $(cat "$dir/huge-run.out")"
printf 'ZELT0102030A0B0C0100050000000768SSTB100x' >"$dir/huge.zdf"
truncate -s 64G "$dir/huge.zdf"
expect_error "damaged packed file" "$tool" info "$dir/huge.zdf"
# An image is not a packed database file.
printf 'ZELT0102030A0B0C0100050000000000CSTB100x' >"$dir/img.bin"
head -c 5000 /dev/zero >>"$dir/img.bin"
expect_error "not a packed database file" "$tool" unpack "$dir/img.bin" "$dir/out.bin"
"$tool" info "$dir/img.bin" | grep -q '^StartBlock : 0  (8192 Bytes)$' || fail "info on the image"

# ---- The serial ports of this system: a line each, or a line saying there
# are none; status 0 either way.
"$tool" ports >"$dir/ports.out" 2>&1 || fail "ports exited $?: $(cat "$dir/ports.out")"
[ -s "$dir/ports.out" ] || fail "ports printed nothing"
grep -qvx 'no serial ports were found' "$dir/ports.out" && ! grep -q '^/dev/' "$dir/ports.out" &&
  fail "ports printed something other than devices: $(cat "$dir/ports.out")"

# ---- The window is a program of its own beside this one: without it the
# command says so instead of opening nothing.
cp "$tool" "$dir/stbupgrade"
"$dir/stbupgrade" gui >"$dir/gui.out" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "a missing window program gave $status, not 1"
grep -q "the window program $dir/stbupgrade-window is missing" "$dir/gui.out" ||
  fail "no word of the missing window program: $(cat "$dir/gui.out")"

# ---- Usage errors exit 2.
"$tool" info >/dev/null 2>&1; [ $? -eq 2 ] || fail "info without a file must exit 2"
"$tool" run --transfer sideways >/dev/null 2>&1; [ $? -eq 2 ] || fail "run with a bad transfer must exit 2"
"$tool" frobnicate >/dev/null 2>&1; [ $? -eq 2 ] || fail "an unknown command must exit 2"

# ---- The manual page describes every option of run.
manual="$(dirname "$0")/../../packaging/stbupgrade.1"
for option in $("$tool" run --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$manual" || fail "the manual page lacks $option"
done

finish "all command-line checks passed"
