#!/usr/bin/env bash
# The command line starts on machines without a desktop: it loads no GUI
# library, neither Qt nor X11 and its xcb, OpenGL, Wayland or GTK.
set -euo pipefail
tool=$1
libs=$(ldd "$tool") || { echo "ldd cannot list the libraries of $tool"; exit 1; }
gui=$(grep -E 'libQt|libX[A-Za-z0-9]|libxcb|libGL|libEGL|libOpenGL|libwayland|libgtk|libgdk' <<<"$libs" || true)
if [ -n "$gui" ]; then
  echo "$tool loads GUI libraries:"
  echo "$gui"
  exit 1
fi
echo "$tool loads: $(awk '{print $1}' <<<"$libs" | tr '\n' ' ')"
