#!/usr/bin/env bash
# Configures (once) and builds the given targets in build/, holding a lock so
# that only one heavy build runs on the machine at a time.
#   scripts/dev-build.sh [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
exec 9>/tmp/wardenhall-build.lock
flock 9
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-}
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j2 "${targets[@]}"
