#!/usr/bin/env bash
# The end-to-end benchmark: the service in once mode on fake cPanel, Plesk
# and DirectAdmin hosts, against the I/O floor of the same job, and its peak
# memory. Needs root (fake hosts live in private mount namespaces).
#
#   bench/hosts.sh [--build-dir DIR] [pairs=7] [users=2000]
#
# Builds hosts_bench with this tree's service in build/ and runs it. With
# --build-dir the service under test is DIR/src/wardenhall-quillgate-ssl-cache
# instead (built beforehand, e.g. in another worktree). The build's output
# goes to standard error; standard output is the report (see hosts_bench.cc).
set -euo pipefail

die() {
  echo "hosts.sh: $*" >&2
  exit 2
}

top=$(cd "$(dirname "$0")/.." && pwd)
binary=()
if [ "${1:-}" = --build-dir ]; then
  [ $# -ge 2 ] || die "usage: bench/hosts.sh [--build-dir DIR] [pairs] [users]"
  dir=$(cd "$2" 2>/dev/null && pwd) || die "no such build directory: $2"
  service=$dir/src/wardenhall-quillgate-ssl-cache
  [ -x "$service" ] || die "no service binary at $service"
  binary=(--binary "$service")
  shift 2
fi
[ "$(id -u)" = 0 ] || die "needs root (fake hosts)"

BUILD_DIR=build "$top/scripts/dev-build.sh" hosts_bench >&2
exec "$top/build/bench/hosts_bench" "${binary[@]}" "$@"
