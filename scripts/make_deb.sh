#!/usr/bin/env bash
# Builds the Debian package sorvane_<version>_<arch>.deb in the build folder (build/ unless
# another configured one is named), after bringing the build up to date. Its library
# dependencies are worked out by dpkg-shlibdeps, which build-essential brings along (dpkg-dev).
#   scripts/make_deb.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  scripts/setup.sh
  dir=build
else
  dir=$1
  cmake --build "$dir"
fi
command -v dpkg-shlibdeps >/dev/null || { echo "make_deb: dpkg-shlibdeps is missing (apt install dpkg-dev)" >&2; exit 1; }

cd "$dir"
cpack -G DEB >/dev/null
deb=$(ls -t sorvane_*.deb | head -n 1)
echo "$(pwd)/$deb"
