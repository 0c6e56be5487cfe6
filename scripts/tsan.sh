#!/usr/bin/env bash
# Builds the unit tests of the service's threading (signal wait, worker,
# logger lock, report queue, crash capture: tests/unit/service, logging and
# reporting; the rebuild's read-ahead threads: ReadAhead and the updater's
# tests) with ThreadSanitizer in build-tsan/ and runs them. Fails on any
# test failure or data race.
#   scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-tsan
BUILD_DIR=$build_dir \
  CMAKE_ARGS="-DWH_TSAN=ON -DWH_WERROR=ON -DWH_SYSTEM_TESTS=OFF \
-DWH_BENCHMARKS=OFF ${CMAKE_ARGS:-}" \
  scripts/dev-build.sh service_tests logging_tests reporting_tests \
  common_tests cache_tests

# The test suites of those folders, so that tests added there are run too.
suites=$(grep -hoE '^TEST(_F|_P)?\(\w+' \
  tests/unit/service/*.cc tests/unit/logging/*.cc tests/unit/reporting/*.cc |
  sed -E 's/^TEST(_F|_P)?\(//' | sort -u | paste -sd'|')
suites="$suites|ReadAheadTest|UpdateCycleTest"

# A report makes the test fail (exit code 66 is TSan's default), and the
# whole run stops being green on the first race. Death tests run in a child
# that starts the binary afresh ("threadsafe"), not in a fork of a process
# that already has threads.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}
export GTEST_DEATH_TEST_STYLE=threadsafe
# The crash handler's death tests are left out: ThreadSanitizer takes the
# fault signals itself, so the handler under test never sees them (they
# run in every other build).
ctest --test-dir "$build_dir" -L unit -R "^($suites)\." \
  -E '^CrashHandlerDeathTest\.' --output-on-failure
