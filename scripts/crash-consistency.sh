#!/usr/bin/env bash
# The long crash-consistency run: the service killed with SIGKILL at random
# moments of rebuilds of a large fake host, many times over, on each panel,
# and the maintenance command killed the same way while it rewrites a large
# cache; after each kill every file must be one whole version and later
# runs must remove the temporary files left behind
# (tests/system/crash_consistency_test.cc). Too long for every test run,
# which runs a short version of it.
#
#   scripts/crash-consistency.sh [KILLS [DOMAINS [WHAT [SEED [CLI_DOMAINS]]]]]
#
# Defaults: 200 kills of each, a 10000-domain host per panel, a
# 50000-domain cache for the command, everything (WHAT: cPanel, Plesk,
# DirectAdmin or command), a seed from the clock. Needs root and the system
# tests built in build/ (scripts/dev-build.sh system_tests).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=${BUILD_DIR:-build}/tests/system/system_tests
[ -x "$tests" ] || { echo "crash-consistency: build $tests first" >&2; exit 2; }

case ${3:-*} in
  command) filter='CommandCrashConsistency*' ;;
  '*') filter='Panels/CrashConsistency*:CommandCrashConsistency*' ;;
  *) filter="Panels/CrashConsistency*/$3" ;;
esac
WH_CRASH_KILLS=${1:-200} WH_CRASH_DOMAINS=${2:-10000} WH_CRASH_SEED=${4:-} \
  WH_CRASH_CLI_DOMAINS=${5:-50000} exec "$tests" --gtest_filter="$filter"
