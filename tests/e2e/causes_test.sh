#!/usr/bin/env bash
# Why a port does not open, as the operator reads it under "message:": a
# missing device names the ports there are, a busy one the program holding
# it, a denied one the group to join (run as a user outside the group). And
# what the operator keeps: STBUPGRADE_PORT for --port, --version, the session
# log with every line's time, and the line trace.
source "$(dirname "$0")/script_common.sh"
session_log="$dir/data/stbupgrade/session.log"

chmod 755 "$dir"
printf 'ZELT0102030A0B0C0100050000000000CSTB100x' >"$dir/stb.bin"
head -c 5000 /dev/urandom >>"$dir/stb.bin"
chmod 644 "$dir/stb.bin"

start_box() { start_sim --timeout 20 "$@"; }
stop_box() { stop_sim; }

# Runs an upgrade that must fail to open its port: status 1, the box's text,
# then the cause on the next line; sets $cause. The image is a copy of its
# own: a transfer holds its image.
expect_cause() {
  local text=$1
  shift
  cp "$dir/stb.bin" "$dir/own.bin"
  "$@" --file "$dir/own.bin" --once >"$dir/run.out" 2>"$dir/run.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "$*: exited $status, not 1"
  cause=$(grep -A1 -x 'message: Serial Port Open Error' "$dir/run.err" | sed -n 's/^cause: //p')
  case "$cause" in *"$text"*) ;; *) fail "$*: the cause '$cause' does not say '$text': $(cat "$dir/run.err")" ;; esac
}

# ---- A device that does not exist: the ports that do are named.
expect_cause 'Cannot open /dev/ttyNONE9: No such file or directory; ' \
  "$tool" run --port /dev/ttyNONE9 --settings "$dir/settings.ini"
case "$cause" in *"serial ports here: "* | *"no serial port was found on this system"*) ;;
  *) fail "a missing device does not list the ports: $cause" ;; esac
# STBUPGRADE_PORT stands in for --port, and --port wins over it.
STBUPGRADE_PORT=/dev/ttyNONE8 expect_cause 'Cannot open /dev/ttyNONE8: ' \
  "$tool" run --settings "$dir/settings.ini"
STBUPGRADE_PORT=/dev/ttyNONE8 expect_cause 'Cannot open /dev/ttyNONE7: ' \
  "$tool" run --port /dev/ttyNONE7 --settings "$dir/settings.ini"

# ---- A port that another program holds: that program is named.
start_box --stall 1
"$tool" run --port "$device" --file "$dir/stb.bin" --settings "$dir/holder.ini" --no-log --timeout 20 \
  </dev/null >"$dir/holder.out" 2>&1 &
holder=$!
for _ in $(seq 100); do
  grep -q 'REQUEST_MODE' "$dir/holder.out" && break
  sleep 0.1
done
expect_cause "Cannot open $device: Device or resource busy; in use by " \
  "$tool" run --port "$device" --settings "$dir/settings.ini"
# The simulated box keeps its end open as well, so it may be named too.
case "$cause" in *"stbupgrade (pid $holder)"*) ;; *) fail "the busy port's holder is not named: $cause" ;; esac
kill "$holder"
wait "$holder"
stop_box

# ---- A port the user may not open: the group to join. The box's line
# belongs to the group dialout, as serial ports do, and the tool runs as
# nobody, who is outside it.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && getent group dialout >/dev/null &&
   getent passwd nobody >/dev/null; then
  start_box
  chgrp dialout "$device" && chmod 660 "$device"
  mkdir -m 777 "$dir/nobody"
  expect_cause "Cannot open $device: Permission denied; add your user to the group that owns the device (dialout), then log in again" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$dir/nobody" \
    "$tool" run --port "$device" --settings "$dir/nobody/settings.ini" --no-log
  stop_box
else
  echo "SKIP: the denied port needs root, setpriv, a group dialout and a user nobody"
fi

# ---- A file that does not open says why.
"$tool" info "$dir/missing.bin" 2>"$dir/info.err"
grep -qx "stbupgrade: Cannot open file $dir/missing.bin: No such file or directory" "$dir/info.err" ||
  fail "info on a missing file: $(cat "$dir/info.err")"

# ---- --version and -V: the program's version and the version text.
for option in --version -V; do
  version=$("$tool" "$option")
  echo "$version" | grep -Eqx 'stbupgrade [0-9]+(\.[0-9]+)+ \(V2\.06\) 23-Dec-2002' ||
    fail "$option printed '$version'"
done

# ---- The session log: every run appended, each line with its time.
[ -f "$session_log" ] || fail "no session log at $session_log"
sessions=$(grep -c ' ---- stbupgrade run: ' "$session_log")
[ "$sessions" -eq 4 ] || fail "the session log holds $sessions sessions, not 4"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}  \[ Upgrade mode\. \]$' "$session_log" ||
  fail "no timed log line in the session log"
grep -Eq '  message: Serial Port Open Error$' "$session_log" || fail "no message in the session log"
grep -Eq '  cause: Cannot open /dev/ttyNONE9: ' "$session_log" || fail "no cause in the session log"
grep -Eq '  ---- session ended with status 1$' "$session_log" || fail "no end of session in the session log"
# --log FILE writes there instead, --no-log nowhere.
"$tool" run --port /dev/ttyNONE9 --file "$dir/stb.bin" --settings "$dir/settings.ini" --once \
  --log "$dir/own.log" >/dev/null 2>&1
grep -q ' ---- stbupgrade run: ' "$dir/own.log" || fail "--log FILE wrote nothing there"
"$tool" run --port /dev/ttyNONE9 --file "$dir/stb.bin" --settings "$dir/settings.ini" --once --no-log \
  >/dev/null 2>&1
[ "$(grep -c ' ---- stbupgrade run: ' "$session_log")" -eq 4 ] || fail "--log or --no-log wrote the default log"

# ---- The line trace: every byte both ways, with its time.
start_box --once
"$tool" run --port "$device" --file "$dir/stb.bin" --settings "$dir/settings.ini" --once --timeout 60 --no-log \
  --trace "$dir/line.trace" >/dev/null 2>&1 || fail "the traced upgrade failed"
stop_box
grep -Eq '^[0-9-]{10} [0-9:.]{15}  PC->box     1  \+0000  1F ' "$dir/line.trace" || fail "no poll byte in the trace"
grep -Eq '  box->PC +[0-9]+  \+0000  52 45 51 55 45 53 54 5F 4D 4F 44 45 .*\|REQUEST_MODE' "$dir/line.trace" ||
  fail "no REQUEST_MODE in the trace"
grep -q '  PC->box  1025  +0400  ' "$dir/line.trace" || fail "no whole frame (block and checksum) in the trace"

finish "all cause checks passed"
