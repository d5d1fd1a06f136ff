#!/usr/bin/env bash
# The window under wine on a virtual X display: stbupgrade-window.exe, set up
# in the registry with an image and COM1, upgrades the Linux simulated box,
# saves its picture once the upgrade has ended ("Upgrade End!") and closes.
# Checks that the window was there with its caption and that the picture was
# written, and leaves the picture as OUT.
#   tests/win/window_test.sh WINE_PREFIX stbupgrade-window.exe linux/stbupgrade OUT.png
source "$(dirname "$0")/wine_common.sh"
exe=${2:?}
host=${3:?}
out=${4:?}
caption='UPGRADE TOOL (V2.06) 23-Dec-2002'

# A display of its own.
display=
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null; cleanup' EXIT
export DISPLAY=$display
for _ in $(seq 50); do
  xwininfo -root >/dev/null 2>&1 && break
  sleep 0.1
done

# The settings of a technician who last used the image on COM1.
printf 'ZELT0102030A0B0C0100050000000000CSTB100x' >"$dir/stb.bin"
head -c 65536 /dev/urandom >>"$dir/stb.bin"
key='HKLM\Software\ZELTMEDIA\SOFTWAREUPGRADE_204'
for value in "FileName=$(winpath "$dir/stb.bin")" ComPort=COM1 PortIndex=0; do
  "$here/wine.sh" "$prefix" reg add "$key" /v "${value%%=*}" /d "${value#*=}" /f /reg:32 >/dev/null 2>&1 ||
    fail "cannot store ${value%%=*} in the registry"
done

start_box --reject 3
"$here/wine.sh" "$prefix" "$exe" --screenshot "$(winpath "$dir/window.png")" >"$dir/window.out" 2>&1 &
window_pid=$!
seen=no
for _ in $(seq 300); do
  if xwininfo -root -tree 2>/dev/null | grep -qF "\"$caption\""; then
    seen=yes
    break
  fi
  sleep 0.1
done
[ "$seen" = yes ] || fail "no window with the caption '$caption'"
for _ in $(seq 600); do
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$window_pid" 2>/dev/null; then
  fail "the window did not close after the upgrade"
  kill "$window_pid"
fi
wait "$window_pid"
status=$?
[ "$status" -eq 0 ] || fail "the window exited $status"
stop_box
grep -q 'upgrade: finished, 64 blocks, 1 resent' "$dir/sim.out" || fail "the box: $(cat "$dir/sim.out")"
if [ "$(head -c 8 "$dir/window.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; then
  cp "$dir/window.png" "$out"
else
  fail "no picture of the window was written"
fi
finish "the window upgraded the box; its picture is $out"
