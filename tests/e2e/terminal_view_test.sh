#!/usr/bin/env bash
# The terminal session as a person at a terminal sees it, on a pseudo-terminal
# of a given width: the progress line fits 80 and 40 columns and follows a
# resize without ever wrapping, a one-line result ends each transfer, --quiet
# drops the bars, a silent box and a lost line are told, Ctrl+C ends with 130
# and says where the transfer stood, and control characters from the box and from files are
# shown escaped on a terminal but pass byte for byte into files.
source "$(dirname "$0")/script_common.sh"
pty_run=${2:?usage: $0 path/to/stbupgrade path/to/pty_run}

printf 'ZELT0102030A0B0C0100050000000000CSTB100x' >"$dir/stb.bin"
head -c 7000 /dev/urandom >>"$dir/stb.bin"

# A box for one transfer. With --stall it goes silent but stays on the line;
# with --stall and --once it leaves the line as a pulled cable does.
start_box() {
  local once=(--once)
  case " $* " in *" --stall "* | *" --once "*) once=() ;; esac
  start_sim "${once[@]}" --timeout 20 "$@"
}
stop_box() { stop_sim; }

# Runs the tool on a terminal of $cols columns with the given pty_run options
# before "--" and tool options after it; the terminal's bytes go to
# $dir/screen, the status to $status.
on_terminal() {
  local pty_options=()
  while [ "$1" != "--" ]; do pty_options+=("$1"); shift; done
  shift
  "$pty_run" --cols "$cols" --out "$dir/screen" "${pty_options[@]}" -- \
    "$tool" run --port "$device" --file "$dir/stb.bin" --settings "$dir/settings.ini" "$@"
  status=$?
}

# The redraws of the progress line: what follows each erase up to a carriage
# return that does not end a line. Prints the longest and their count.
bar_widths() {
  perl -0777 -ne 'my ($max, $n) = (0, 0);
    while (/\e\[K([^\r\n\e]*)\r(?!\n)/g) { $n++; $max = length($1) if length($1) > $max }
    print "$max $n\n"' "$dir/screen"
}

# ---- Both bars on one line at 80 columns, a compact line at 40; a whole
# upgrade prints a screenful, not a line per redraw.
for cols in 80 40; do
  start_box
  on_terminal -- --once --timeout 60
  stop_box
  [ "$status" -eq 0 ] || fail "$cols columns: the upgrade exited $status: $(tail -c 300 "$dir/screen")"
  read -r widest redraws < <(bar_widths)
  [ "$redraws" -gt 10 ] || fail "$cols columns: only $redraws redraws of the progress line"
  [ "$widest" -le $((cols - 1)) ] || fail "$cols columns: a progress line of $widest characters wraps"
  lines=$(tr -cd '\n' <"$dir/screen" | wc -c)
  [ "$lines" -lt 30 ] || fail "$cols columns: $lines lines for an upgrade of 8 blocks"
  if [ "$cols" -eq 80 ]; then
    grep -aq 'DownLoad    \[#' "$dir/screen" || fail "80 columns: no bars drawn"
  else
    grep -aq 'DownLoad 100%  Flash Write' "$dir/screen" || fail "40 columns: no compact progress line"
    grep -aq 'DownLoad    \[' "$dir/screen" && fail "40 columns: bars drawn that do not fit"
  fi
  # The transfer's result, once, on its own line.
  [ "$(grep -ac 'status: [0-9:]\{8\}  Upgrade done  (STB100, HW 0A.0B.0C, SW 01.00.05)' "$dir/screen")" -eq 1 ] ||
    fail "$cols columns: no one-line result: $(tail -c 300 "$dir/screen")"
done

# ---- A resize redraws the line at the new width; Ctrl+C ends the session
# with 130 and says where the transfer stood.
cols=80
start_box --stall 1
on_terminal --resize-after 'banner: Downloading=40' --ctrl-c-after 'Flash Write   0%' -- --once --timeout 60
stop_box
[ "$status" -eq 130 ] || fail "Ctrl+C during a transfer exited $status, not 130"
read -r widest redraws < <(bar_widths)
[ "$widest" -le 79 ] || fail "a progress line of $widest characters at 80 columns"
perl -0777 -ne 'exit(/\[#?\.+\][^\r]*\r.*DownLoad +\d+%  Flash Write   0%\r/s ? 0 : 1)' "$dir/screen" ||
  fail "no compact redraw after the resize: $(tail -c 400 "$dir/screen" | cat -v)"
grep -aq 'interrupted: during the transfer: DownLoad [0-9]*%, Flash Write 0%' "$dir/screen" ||
  fail "Ctrl+C did not say where the transfer stood: $(tail -c 300 "$dir/screen" | cat -v)"

# Without --once, waiting on a line where no box answers: a terminal that
# nobody reads.
script -qfc 'tty; sleep 30' /dev/null >"$dir/tty.out" 2>&1 &
line_pid=$!
device=
for _ in $(seq 50); do
  device=$(grep -ao '/dev/pts/[0-9]*' "$dir/tty.out" | head -n 1)
  [ -n "$device" ] && break
  sleep 0.1
done
on_terminal --ctrl-c-after 'File open O.K.!' -- --timeout 30
kill "$line_pid" 2>/dev/null
wait "$line_pid" 2>/dev/null
[ "$status" -eq 130 ] || fail "Ctrl+C while waiting exited $status, not 130"
grep -aq "interrupted: while waiting for a box on $device, no transfer begun" "$dir/screen" ||
  fail "Ctrl+C while waiting: $(tail -c 300 "$dir/screen" | cat -v)"

# ---- --quiet: no bars; a box silent for ten seconds is noted, and the
# transfer goes on until the time-out.
start_box --stall 1
on_terminal -- --once --timeout 12 --quiet
stop_box
[ "$status" -eq 3 ] || fail "a stalled box with --timeout 12 exited $status, not 3"
read -r widest redraws < <(bar_widths)
[ "$redraws" -eq 0 ] || fail "--quiet drew the progress line $redraws times"
grep -aq 'status: [0-9:]\{8\}  No data from the box for 10 seconds' "$dir/screen" ||
  fail "no note of the silent box: $(tail -c 300 "$dir/screen" | cat -v)"

# ---- A line pulled in the middle of a transfer: said at once, and --once
# ends with 1 without waiting for the time-out.
cols=80
start_box --once --stall 1
SECONDS=0
on_terminal -- --once --timeout 30
stop_box
[ "$status" -eq 1 ] || fail "a lost line exited $status, not 1"
[ "$SECONDS" -lt 10 ] || fail "a lost line took $SECONDS s to end the session"
grep -aq "status: [0-9:]\{8\}  Line lost: $device: the device is gone" "$dir/screen" ||
  fail "the lost line was not told: $(tail -c 300 "$dir/screen" | cat -v)"

# ---- Control characters from outside: escaped on a terminal, as they are
# in a file. A box whose model holds ESC ] 0;t BEL (a terminal's title), and
# an image whose model is ESC [2J (clear the screen).
model=$'STB\e]0;t\a1'
start_box --model "$model"
on_terminal -- --once --timeout 30
stop_box
[ "$status" -eq 1 ] || fail "a box of another model exited $status, not 1"
grep -aqF 'Target Model Mismatch : STB\x1B]0;t\x071' "$dir/screen" || fail "the box's model was not escaped on the terminal"
grep -aqF $'\e]0;t' "$dir/screen" && fail "the box's escape sequence reached the terminal"
start_box --model "$model"
"$tool" run --port "$device" --file "$dir/stb.bin" --settings "$dir/settings.ini" --once --timeout 30 \
  >"$dir/run.out" 2>"$dir/run.err"
stop_box
grep -aqF "Target Model Mismatch : $model" "$dir/run.out" || fail "the log in a file is not byte for byte"

printf 'ZELT0102030A0B0C0100050000000000C\e[2Jx' >"$dir/escape.bin"
head -c 3000 /dev/zero >>"$dir/escape.bin"
"$pty_run" --cols 80 --out "$dir/screen" -- "$tool" info "$dir/escape.bin"
grep -aqF 'Model      : \x1B[2J' "$dir/screen" || fail "info did not escape the model on a terminal"
"$tool" info "$dir/escape.bin" >"$dir/info.out"
grep -aqF $'Model      : \e[2J' "$dir/info.out" || fail "info in a file is not byte for byte"

finish "all terminal view checks passed"
