#!/usr/bin/env bash
# Checks that a package built after a new commit upgrades one built before it: builds the
# package of the current commit and of the same tree with one more (empty) commit, each in a
# clone of its own, checks that dpkg orders their versions, and, run as root, installs the
# older, then the newer over it, and checks that `koma_video --version` names each in turn
# before removing the package again.
#   scripts/check_upgrade.sh [work folder]    (default: build/upgrade_check)
# The clones are built with the programs and the library only. Keep the work folder under the
# compile cache's base folder (/work here) and the second build takes its objects from the cache.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
work=${1:-$repo/build/upgrade_check}
command -v dpkg-shlibdeps >/dev/null || { echo "check_upgrade: dpkg-shlibdeps is missing (apt install dpkg-dev)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"

# build_package <clone>: prints the path of the package built from that clone.
build_package() {
  local src=$1
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  nice cmake --build "$src/build" --target sorvane_private koma_video_app page_flip_video_app \
    typeset_bubbles_app sorvane_app sorvane_man_pages >/dev/null
  (cd "$src/build" && cpack -G DEB >/dev/null)
  ls "$src"/build/sorvane_*.deb
}

git clone -q --no-local "$repo" "$work/older"
git clone -q --no-local "$repo" "$work/newer"
git -C "$work/newer" -c user.name=check_upgrade -c user.email=check_upgrade@localhost \
  commit -q --allow-empty -m "An empty commit, to give the package a newer version"

older=$(build_package "$work/older")
newer=$(build_package "$work/newer")
v_old=$(dpkg-deb -f "$older" Version)
v_new=$(dpkg-deb -f "$newer" Version)
echo "older: $v_old  ($older)"
echo "newer: $v_new  ($newer)"
if ! dpkg --compare-versions "$v_new" gt "$v_old"; then
  echo "check_upgrade: FAIL: $v_new is not newer than $v_old for dpkg" >&2
  exit 1
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "check_upgrade: not root: the versions are ordered; installing them was left out"
  exit 0
fi
if dpkg-query -W -f='${Status}' sorvane 2>/dev/null | grep -q "install ok installed"; then
  echo "check_upgrade: a sorvane package is installed already; installing was left out" >&2
  exit 1
fi

trap 'dpkg -r sorvane >/dev/null 2>&1 || true' EXIT
# The version a program installed by the package prints, without the program's name.
installed_version() { /usr/bin/koma_video --version | sed 's/^koma_video //'; }
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$older" >/dev/null
[ "$(installed_version)-1" = "$v_old" ] || { echo "check_upgrade: FAIL: installed $(installed_version), expected $v_old" >&2; exit 1; }
apt-get install -y -qq "$newer" >/dev/null
[ "$(installed_version)-1" = "$v_new" ] || { echo "check_upgrade: FAIL: after the upgrade $(installed_version), expected $v_new" >&2; exit 1; }
echo "check_upgrade: PASS: $v_old is replaced by $v_new; /usr/bin/koma_video --version: $(/usr/bin/koma_video --version)"
