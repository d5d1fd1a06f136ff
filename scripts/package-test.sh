#!/usr/bin/env bash
# Builds the Debian packages from ./build, installs them with apt, tries the
# installed programs from their installed places (versions, the demo, the
# window program found by "stbupgrade gui", the manual page, the desktop entry
# and the bash completion), and removes the packages again. CI runs it after
# the tests; it needs root (or sudo) and apt.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || { echo "package-test: build first (scripts/build.sh)" >&2; exit 1; }

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A machine that has the packages installed already keeps them.
for p in stbupgrade stbupgrade-window; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "package-test: $p is installed on this machine already; not touching it" >&2
    exit 1
  fi
done

(cd build && rm -f stbupgrade*.deb && cpack -G DEB >/dev/null)
cli_deb=$(ls build/stbupgrade_*.deb)
window_deb=$(ls build/stbupgrade-window_*.deb)
echo "package-test: $(basename "$cli_deb"): $(dpkg-deb -f "$cli_deb" Depends)"
echo "package-test: $(basename "$window_deb"): $(dpkg-deb -f "$window_deb" Depends)"
dpkg-deb -f "$cli_deb" Depends | grep -qi qt && fail "the command line's package depends on Qt"
dpkg-deb -f "$window_deb" Depends | grep -q 'stbupgrade (= ' || fail "the window's package does not depend on the command line's"

remove() { "${sudo_cmd[@]}" apt-get remove -y -q stbupgrade-window stbupgrade >/dev/null; }
trap remove EXIT
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "./$cli_deb" "./$window_deb" >/dev/null

scratch=$(mktemp -d /tmp/stbupgrade-package-XXXXXX)
trap 'remove; rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"

/usr/bin/stbupgrade --version | grep -Eqx 'stbupgrade [0-9.]+ \(V2\.06\) 23-Dec-2002' ||
  fail "stbupgrade --version: $(/usr/bin/stbupgrade --version)"
/usr/bin/stbupgrade-window --version | grep -Eqx 'stbupgrade-window [0-9.]+ \(V2\.06\) 23-Dec-2002' ||
  fail "stbupgrade-window --version"
(cd "$scratch" && /usr/bin/stbupgrade demo >demo.out 2>&1) || fail "the installed demo: $(tail -n 3 "$scratch/demo.out")"
grep -q '^demo: upgrade finished in ' "$scratch/demo.out" || fail "the demo's summary: $(tail -n 1 "$scratch/demo.out")"
/usr/bin/stbupgrade gui --help | grep -q '^usage: stbupgrade-window' || fail "stbupgrade gui does not find the window program"

for f in /usr/share/man/man1/stbupgrade.1.gz /usr/share/man/man1/stbupgrade-window.1.gz \
         /usr/share/applications/stbupgrade.desktop /usr/share/icons/hicolor/64x64/apps/stbupgrade.png \
         /usr/share/bash-completion/completions/stbupgrade; do
  [ -f "$f" ] || fail "$f is not installed"
done
zcat /usr/share/man/man1/stbupgrade.1.gz | grep -q '^\.SH RUN OPTIONS' || fail "the manual page has no run options"
grep -q '^Exec=stbupgrade-window$' /usr/share/applications/stbupgrade.desktop || fail "the desktop entry's command"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/stbupgrade.desktop || fail "the desktop entry is not valid"
fi
bash -n /usr/share/bash-completion/completions/stbupgrade || fail "the bash completion does not parse"

if [ "$failures" -ne 0 ]; then
  echo "package-test: $failures check(s) failed"
  exit 1
fi
echo "package-test: the packages install, run and remove"
