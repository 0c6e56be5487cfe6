#!/usr/bin/env bash
# Builds the .deb and .rpm packages into build-pkg/ (prefix /usr):
#   scripts/package.sh [--portable]
# --portable links the C++ runtime and the C++ libraries statically, so the
# packages depend only on the C library and the system's TLS/HTTP libraries.
# The .rpm needs rpmbuild (Debian package rpm); without it only the .deb is
# built.
set -euo pipefail
cd "$(dirname "$0")/.."

portable=OFF
build_dir=build-pkg
if [ "${1:-}" = --portable ]; then
  portable=ON
  build_dir=build-pkg-portable
fi

BUILD_DIR=$build_dir \
  CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DWH_TESTS=OFF -DWH_BENCHMARKS=OFF -DWH_PORTABLE=$portable ${CMAKE_ARGS:-}" \
  scripts/dev-build.sh >&2

generators=DEB
if command -v rpmbuild >/dev/null 2>&1; then
  generators="DEB;RPM"
else
  echo "package: rpmbuild not found, building the .deb only" >&2
fi
(cd "$build_dir" && cpack -G "$generators" >&2)
ls -1 "$PWD/$build_dir"/*.deb "$PWD/$build_dir"/*.rpm 2>/dev/null
