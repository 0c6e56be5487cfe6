#!/usr/bin/env bash
# Configures and builds the given targets in build/ (or $BUILD_DIR), holding
# a lock so that only one heavy build runs on the machine at a time.
#   CMAKE_ARGS="-DWH_WERROR=ON" scripts/dev-build.sh [target...]
# The configure step runs every time, so the settings in CMAKE_ARGS always
# apply (an unchanged configuration configures in a second). ccache, when
# installed, compiles: worktrees of the same tree then share their objects.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
exec 9>/tmp/wardenhall-build.lock
flock 9
# shellcheck disable=SC2086 # CMAKE_ARGS holds several words
cmake -S . -B "$build_dir" -G Ninja "${launcher[@]}" ${CMAKE_ARGS:-} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j2 "${targets[@]}"
