#!/usr/bin/env bash
# Makes the release package jvw-auro-<version>-linux-x86_64.tar.gz: the install
# folder that `cmake --install` lays out (<prefix>/lib/jvw-auro), as one top
# folder jvw-auro/ holding regular files and folders only (what the updater
# accepts), with the marker that names the version and lists every entry.
#
#   scripts/package.sh [--build DIR] [--out DIR] [--no-build] [--component NAME --version V]
#
# --build: the configured build folder (default build); --out: where the
# package goes (default: the build folder); --no-build: the program is built
# already (as when a test of the build folder packs it). --component with --version packs a
# test build of the program (installed by that install component over the
# executable) under the version it was built with.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build out= component= version= make=yes
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --component) component=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --no-build) make=no; shift ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
out=${out:-$build}
if [ -n "$component" ] && [ -z "$version" ]; then
  echo "package.sh: --component needs --version" >&2
  exit 2
fi
if [ "$make" = yes ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" --target jvw_auro
fi
if [ -z "$version" ]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
fi
[ -n "$version" ] || { echo "package.sh: no version found in $build" >&2; exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" --strip >/dev/null
if [ -n "$component" ]; then
  cmake --install "$build" --prefix "$stage/prefix" --component "$component" --strip >/dev/null
fi
mv "$stage/prefix/lib/jvw-auro" "$stage/jvw-auro"
# Written again: a test build installed over the program has a version of its own.
cmake -DFOLDER="$stage/jvw-auro" -DVERSION="$version" -P native/src/install/write_marker.cmake

odd=$(find "$stage/jvw-auro" ! -type f ! -type d)
if [ -n "$odd" ]; then
  echo "package.sh: the install folder holds something other than files and folders:" >&2
  echo "$odd" >&2
  exit 1
fi

mkdir -p "$out"
package="$out/jvw-auro-$version-linux-x86_64.tar.gz"
# No owner names, no write bit for others, a stable order: the same build gives the same package.
tar --sort=name --owner=0 --group=0 --numeric-owner --mode='u+w,go-w' \
  -C "$stage" -czf "$package.tmp" jvw-auro
mv "$package.tmp" "$package"
echo "$package"
