#!/usr/bin/env bash
# Tries the SSL cache service on a sample host without installing anything:
#
#   scripts/run-sample.sh [NAME] [-- SERVICE-OPTIONS...]
#
# Builds the program, assembles a throw-away root from samples/NAME (default
# no-panel, see samples/NAME/README.md), installs the program there as
# /usr/local/bin/wardenhall-quillgate-ssl-cache and runs it through
# scripts/fake-host.sh. The service's output passes through; its exit status
# is printed at the end and is the script's own. The root is removed
# afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

name=no-panel
if [ $# -gt 0 ] && [ "$1" != -- ]; then
  name=$1
  shift
fi
if [ $# -gt 0 ]; then
  [ "$1" = -- ] || { echo "usage: $0 [NAME] [-- SERVICE-OPTIONS...]" >&2; exit 2; }
  shift
fi
sample=samples/$name
if [ ! -d "$sample/root" ]; then
  echo "run-sample: no sample host $sample (have: $(ls samples | tr '\n' ' '))" >&2
  exit 2
fi

# A build of its own without the tests, so the demo needs only the packages
# of `scripts/install-deps.sh`.
export BUILD_DIR=${BUILD_DIR:-build-demo}
CMAKE_ARGS="-DWH_TESTS=OFF -DWH_BENCHMARKS=OFF ${CMAKE_ARGS:-}" \
  scripts/dev-build.sh wardenhall-quillgate-ssl-cache >&2
binary=$BUILD_DIR/src/wardenhall-quillgate-ssl-cache

tmp=$(mktemp -d /tmp/wh-sample.XXXXXX)
cleanup() {
  # The overlay's work directory is left without permissions; make the tree
  # deletable for a user without root, too.
  chmod -R u+rwX "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Same layout as fake-host.sh expects: the /usr layer beside the root.
root=$tmp/root
usr_layer=$tmp/.root.usr/upper
mkdir -p "$root" "$usr_layer/local/bin"
cp -a "$sample/root/." "$root/"
if [ -d "$root/usr" ]; then
  cp -a "$root/usr/." "$usr_layer/"
  rm -rf "$root/usr"
fi
mkdir -p "$root/etc"
for db in passwd group; do
  if [ -f "$sample/$db.add" ]; then
    [ -e "$root/etc/$db" ] || cp "/etc/$db" "$root/etc/$db"
    cat "$sample/$db.add" >>"$root/etc/$db"
  fi
done
install -m 0755 "$binary" "$usr_layer/local/bin/wardenhall-quillgate-ssl-cache"
if [ -x "$sample/setup.sh" ]; then
  "$sample/setup.sh" "$root"
fi

echo "run-sample: host $sample in $root" >&2
status=0
scripts/fake-host.sh "$root" -- /usr/local/bin/wardenhall-quillgate-ssl-cache \
  "$@" || status=$?
echo "run-sample: exit status $status" >&2
cache=$root/var/cache/wardenhall-quillgate/ssl.cache
if [ -f "$cache" ]; then
  # The values are private keys: show the domains and the file's state only.
  echo "run-sample: /var/cache/wardenhall-quillgate/ssl.cache holds" \
    "$(wc -l <"$cache") lines for: $(cut -d';' -f1 "$cache" | tr '\n' ' ')" >&2
  echo "run-sample: $(stat -c 'owner %u:%g, mode %a, modified %y' "$cache")" >&2
fi
pid_file=$root/var/run/wardenhall-quillgate-ssl-cache.pid
if [ -f "$pid_file" ]; then
  echo "run-sample: PID file left behind, holding $(cat "$pid_file")" >&2
fi
exit "$status"
