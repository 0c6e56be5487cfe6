#!/usr/bin/env bash
# Runs the whole test suite from a fresh checkout: installs the packages
# the tests need and the error-report receiver's npm packages, checks the
# sources' format (scripts/format-check.sh), builds the
# .deb package, builds the portable packages and runs them on Debian 11
# (scripts/portable-check.sh), builds with g++ and runs every test (unit,
# peer and system; the system tests need root for their mount namespaces
# and report themselves skipped otherwise), then runs the unit tests again
# built with clang++, and every test with g++ under AddressSanitizer and
# UndefinedBehaviorSanitizer, replays the fuzz targets' seed corpora and
# runs the threading tests under ThreadSanitizer.
#   scripts/test.sh
# With CI=true nothing may be skipped: a test that cannot run (no root, no
# receiver packages, no package) fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

in_ci=false
[ "${CI:-}" = true ] && in_ci=true

scripts/install-deps.sh --test
echo "== source format"
scripts/format-check.sh
# The loopback receiver of the error-report tests (pinned npm packages).
# Without them those tests report themselves skipped.
if ! npm ci --prefix tests/peer --no-audit --no-fund; then
  if $in_ci; then
    echo "npm ci failed: the error-report peer tests cannot run" >&2
    exit 1
  fi
  echo "npm ci failed: the error-report peer tests will be skipped" >&2
fi

# The package that the package system test installs into a fake root.
WH_PACKAGE_DEB=$(scripts/package.sh | grep '\.deb$' | head -n 1)
export WH_PACKAGE_DEB

# The portable packages: built in a Debian 11 root, checked and run there.
echo "== the portable packages on Debian 11"
scripts/portable-check.sh

# run_suite BUILD_DIR COMPILER LABEL [CMAKE ARGS...]: LABEL "" runs all.
run_suite() {
  local build_dir=$1 compiler=$2 label=$3
  shift 3
  BUILD_DIR=$build_dir \
    CMAKE_ARGS="-DCMAKE_CXX_COMPILER=$compiler -DWH_TESTS=ON $*" \
    scripts/dev-build.sh
  local log=$build_dir/ctest-output.txt
  (cd "$build_dir" && ctest --output-on-failure -j2 ${label:+-L "$label"}) |
    tee "$log"
  if $in_ci && grep -q '(Skipped)' "$log"; then
    echo "CI: tests were skipped, which counts as a failure here:" >&2
    grep '(Skipped)' "$log" >&2
    return 1
  fi
}

echo "== g++: unit, peer and system tests"
run_suite build g++ "" -DWH_WERROR=ON
echo "== clang++: unit tests"
run_suite build-clang clang++ unit -DWH_WERROR=ON
# Warnings are checked above; under sanitizers g++ warns falsely inside the
# standard library.
echo "== g++ with sanitizers: unit, peer and system tests"
run_suite build-asan g++ "" -DWH_SANITIZE=ON -DWH_BENCHMARKS=OFF
echo "== clang++ libFuzzer targets: replay of the seed corpora"
scripts/fuzz.sh --replay
echo "== ThreadSanitizer: the service's threading"
scripts/tsan.sh
