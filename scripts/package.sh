#!/usr/bin/env bash
# Builds the .deb and .rpm packages (prefix /usr) and prints their paths:
#   scripts/package.sh              build-pkg/: for this machine's release
#   scripts/package.sh --portable   build-portable/: for any x86-64 Linux
#                                   with glibc 2.28 or later
# Installs what it needs first (scripts/install-deps.sh --package, or
# --portable).
#
# --portable builds in a Debian 11 root (scripts/bullseye-root.sh, made on
# first use under build-portable-root/ and kept) and links the C++ runtime,
# the C++ libraries and libcrypto in (cmake/portable.cmake): the packages
# depend only on the C library, libcurl (loaded when a report is sent) and
# the account tools. scripts/portable-check.sh checks them.
set -euo pipefail
cd "$(dirname "$0")/.."

# keep_debug BUILD_DIR: the executable's debug information, for a symbol
# server or gdb, as BUILD_DIR/debug/.build-id/xx/rest.debug (its GNU build
# id), the layout of /usr/lib/debug; the packages hold it stripped. Prints
# the file's path.
keep_debug() {
  local bin=$1/src/wardenhall-quillgate-ssl-cache id
  id=$(readelf -n "$bin" | awk '/Build ID:/ { print $3 }')
  [ -n "$id" ] || { echo "package: $bin has no build id" >&2; exit 1; }
  local out=$PWD/$1/debug/.build-id/${id:0:2}/${id:2}.debug
  mkdir -p "$(dirname "$out")"
  objcopy --only-keep-debug --compress-debug-sections "$bin" "$out"
  echo "$out"
}

if [ "${1:-}" = --portable ]; then
  scripts/install-deps.sh --portable >&2
  root=$(scripts/bullseye-root.sh build)
  build_dir=build-portable
  # One heavy build on the machine at a time, as scripts/dev-build.sh.
  exec 9>/tmp/wardenhall-build.lock
  flock 9
  scripts/bullseye-root.sh run "$root" --bind "$PWD" -- /bin/bash -c '
    set -euo pipefail
    cd "$1"
    if [ ! -f "$2/build.ninja" ]; then
      cmake -S . -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX=/usr -DWH_TESTS=OFF -DWH_BENCHMARKS=OFF \
        -DWH_PORTABLE=ON -DCMAKE_PREFIX_PATH=/opt/bookworm/usr \
        -DOPENSSL_ROOT_DIR=/opt/bookworm/usr $3
    fi
    cmake --build "$2" -j2
    cd "$2" && cpack -G "DEB;RPM"
  ' bash "$PWD" "$build_dir" "${CMAKE_ARGS:-}" >&2
  exec 9>&-
  ls -1 "$PWD/$build_dir"/*.deb "$PWD/$build_dir"/*.rpm
  keep_debug "$build_dir"
  exit 0
fi

scripts/install-deps.sh --package >&2
build_dir=build-pkg
BUILD_DIR=$build_dir \
  CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DWH_TESTS=OFF -DWH_BENCHMARKS=OFF -DWH_PORTABLE=OFF ${CMAKE_ARGS:-}" \
  scripts/dev-build.sh >&2
(cd "$build_dir" && cpack -G "DEB;RPM" >&2)
ls -1 "$PWD/$build_dir"/*.deb "$PWD/$build_dir"/*.rpm
keep_debug "$build_dir"
