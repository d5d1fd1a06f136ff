#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the demo need,
# those that make the Debian packages (dpkg-dev and file, for the packages'
# dependencies), and those named as arguments (scripts/fuzz.sh adds clang's).
# Idempotent (scripts/install-packages.sh).
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation fonts-dejavu-core
  xvfb xauth
  dpkg-dev file
  "$@"
)

exec "$(dirname "$0")/install-packages.sh" "${packages[@]}"
