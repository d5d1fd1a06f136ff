#!/usr/bin/env bash
# Runs a Windows program under wine in the build's own prefix:
#   tests/win/wine.sh PREFIX program.exe [args...]
# The prefix is made on first use (wineboot, once), headless and quiet. Its
# COM1 and COM2 are the links PREFIX/com1 and PREFIX/com2, which a test
# points at a pseudo-terminal of its run (a link under dosdevices would be
# rewritten to /dev/ttyS0 whenever wine's server starts).
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.stb-ready" ]; then
    wineboot -i >/dev/null 2>&1
    for n in 1 2; do
      wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$prefix/com$n" /f >/dev/null 2>&1
    done
    # The server reads the port mapping when it starts.
    wineserver -k 2>/dev/null || true
    wineserver -w
    touch "$prefix/.stb-ready"
  fi
) 9>"$prefix.lock"
# One server for the whole test run; it ends a few seconds after the last program.
wineserver -p5 >/dev/null 2>&1 || true
exec wine "$@"
