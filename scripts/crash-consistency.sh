#!/usr/bin/env bash
# The long crash-consistency run: the service killed with SIGKILL at random
# moments of rebuilds of a large fake host, many times over, on each panel;
# after each kill the cache must be one whole version and later starts must
# remove the temporary files left behind
# (tests/system/crash_consistency_test.cc). Too long for every test run,
# which runs a short version of it.
#
#   scripts/crash-consistency.sh [KILLS [DOMAINS [PANEL [SEED]]]]
#
# Defaults: 200 kills per panel of a 10000-domain host, every panel (PANEL:
# cPanel, Plesk or DirectAdmin), a seed from the clock. Needs root and the
# system tests built in build/ (scripts/dev-build.sh system_tests).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=${BUILD_DIR:-build}/tests/system/system_tests
[ -x "$tests" ] || { echo "crash-consistency: build $tests first" >&2; exit 2; }

WH_CRASH_KILLS=${1:-200} WH_CRASH_DOMAINS=${2:-10000} WH_CRASH_SEED=${4:-} \
  exec "$tests" --gtest_filter="Panels/CrashConsistency*/${3:-*}"
