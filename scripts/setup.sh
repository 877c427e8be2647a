#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures and
# builds into build/. Safe to run again: quiet when nothing changed.
#   scripts/setup.sh --deps-only [package ...]   only installs, with the packages named added
#   (the checked builds of test.sh use it: clang for the fuzz build).
set -euo pipefail
cd "$(dirname "$0")/.."

deps_only=0
extra=()
if [ "${1:-}" = --deps-only ]; then
  deps_only=1
  shift
  extra=("$@")
fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libjpeg-dev libdeflate-dev zlib1g-dev
  libharfbuzz-dev libfreetype-dev libqrencode-dev libyaml-cpp-dev nlohmann-json3-dev
  libsndfile1-dev libcli11-dev libicu-dev
  qt6-base-dev qt6-translations-l10n
  libgtest-dev
  ffmpeg mupdf-tools fontconfig fonts-noto-cjk fonts-ipaexfont-gothic fonts-noto-color-emoji zbar-tools
  ${extra[@]+"${extra[@]}"}
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
  elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
  else
    echo "setup: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ((deps_only)); then
  exit 0
fi

if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Ninja reruns CMake itself when a CMakeLists.txt changed.
out=$(cmake --build build 2>&1) || { printf '%s\n' "$out" >&2; exit 1; }
printf '%s\n' "$out" | grep -v -E '^(ninja: no work to do\.|\[[0-9]+/[0-9]+\] )' || true
