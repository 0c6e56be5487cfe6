#!/usr/bin/env bash
# Runs the whole test suite from a fresh checkout: installs the build's
# packages and the error-report receiver's npm packages, builds with g++ and
# runs every test (unit, peer and system; the system tests need root for
# their mount namespaces and report themselves skipped otherwise), then runs
# the unit tests again built with clang++, and with g++ under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The loopback receiver of the error-report tests (pinned npm packages).
# Without them those tests report themselves skipped.
npm ci --prefix tests/peer --no-audit --no-fund ||
  echo "npm ci failed: the error-report peer tests will be skipped" >&2

# run_suite BUILD_DIR COMPILER LABEL [CMAKE ARGS...]: LABEL "" runs all.
run_suite() {
  local build_dir=$1 compiler=$2 label=$3
  shift 3
  BUILD_DIR=$build_dir \
    CMAKE_ARGS="-DCMAKE_CXX_COMPILER=$compiler $*" \
    scripts/dev-build.sh
  (cd "$build_dir" && ctest --output-on-failure -j2 ${label:+-L "$label"})
}

echo "== g++: unit, peer and system tests"
run_suite build g++ "" -DWH_WERROR=ON
echo "== clang++: unit tests"
run_suite build-clang clang++ unit -DWH_WERROR=ON
# Warnings are checked above; under sanitizers g++ warns falsely inside the
# standard library.
echo "== g++ with sanitizers: unit tests"
run_suite build-asan g++ unit -DWH_SANITIZE=ON -DWH_SYSTEM_TESTS=OFF \
  -DWH_BENCHMARKS=OFF
