#!/usr/bin/env bash
# Tries the SSL cache service on sample hosts without installing anything:
#
#   scripts/run-sample.sh [NAME...] [-- SERVICE-OPTIONS...]
#
# NAME is a sample host under samples/ (default: cpanel; also plesk,
# directadmin, no-panel). For each, the script builds the program (once),
# assembles a throw-away root from samples/NAME (see its README.md),
# installs the program there as /usr/local/bin/wardenhall-quillgate-ssl-cache
# with the maintenance command wardenhall-ssl-cache and the check
# wardenhall-ssl-check beside it, runs the service through
# scripts/fake-host.sh (a private mount namespace; needs root) with
# SERVICE-OPTIONS (default --once), then shows the cache it wrote, the
# maintenance command's listing of it and the check's audit of it. The root is removed
# afterwards. The exit status is the last failing service's, else 0.
set -euo pipefail
cd "$(dirname "$0")/.."

names=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  names+=("$1")
  shift
done
[ $# -gt 0 ] && shift  # the "--"
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--once)
[ ${#names[@]} -gt 0 ] || names=(cpanel)
for name in "${names[@]}"; do
  if [ ! -d "samples/$name/root" ]; then
    echo "run-sample: no sample host samples/$name (have: $(ls samples | tr '\n' ' '))" >&2
    exit 2
  fi
done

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

# show_cache FILE: one line per entry, the domain and what its value holds
# (PEM block kinds and size); the keys themselves are never printed.
show_cache() {
  awk -F';;' '{
    kinds = ""; rest = $2
    while (match(rest, /-----BEGIN [A-Z ]+-----/)) {
      kind = substr(rest, RSTART + 11, RLENGTH - 16)
      kinds = kinds (kinds == "" ? "" : ", ") kind
      rest = substr(rest, RSTART + RLENGTH)
    }
    printf "  %-24s %s (%d bytes)\n", $1, (kinds == "" ? "empty" : kinds), length($2)
  }' "$1"
}

# run_host NAME: builds the root of samples/NAME under $tmp/NAME and runs
# the service and the maintenance command in it.
run_host() {
  local name=$1 sample=samples/$1
  local root=$tmp/$name/root usr_layer=$tmp/$name/.root.usr/upper
  # Same layout as fake-host.sh expects: the /usr layer beside the root.
  mkdir -p "$root" "$usr_layer/local/bin"
  cp -a "$sample/root/." "$root/"
  if [ -x "$sample/setup.sh" ]; then
    "$sample/setup.sh" "$root"
  fi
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
  ln -s wardenhall-quillgate-ssl-cache "$usr_layer/local/bin/wardenhall-ssl-cache"
  ln -s wardenhall-quillgate-ssl-cache "$usr_layer/local/bin/wardenhall-ssl-check"

  echo "run-sample: == host $sample: wardenhall-quillgate-ssl-cache ${options[*]}" >&2
  local status=0
  scripts/fake-host.sh "$root" -- /usr/local/bin/wardenhall-quillgate-ssl-cache \
    "${options[@]}" || status=$?
  echo "run-sample: exit status $status" >&2
  local cache=$root/var/cache/wardenhall-quillgate/ssl.cache
  if [ -f "$cache" ]; then
    # The owner's name as the sample host knows it (its own entries come
    # last), not as this machine does.
    local uid owner
    uid=$(stat -c %u "$cache")
    owner=$(awk -F: -v uid="$uid" '$3 == uid { name = $1 } END { print name }' "$root/etc/passwd" 2>/dev/null)
    echo "run-sample: /var/cache/wardenhall-quillgate/ssl.cache, owner" \
      "${owner:-?} ($(stat -c '%u:%g), mode %a, modified %y' "$cache"):" >&2
    show_cache "$cache" >&2
    echo "run-sample: wardenhall-ssl-cache lists:" >&2
    scripts/fake-host.sh "$root" -- /usr/local/bin/wardenhall-ssl-cache >&2 || true
    echo "run-sample: wardenhall-ssl-cache --json lists:" >&2
    scripts/fake-host.sh "$root" -- /usr/local/bin/wardenhall-ssl-cache --json >&2 || true
    # The sample hosts' certificates are self-signed test files, so the
    # audit has findings to show; its exit status is the run's status.
    echo "run-sample: wardenhall-ssl-check --sources checks:" >&2
    local check_status=0
    scripts/fake-host.sh "$root" -- /usr/local/bin/wardenhall-ssl-check --sources >&2 ||
      check_status=$?
    echo "run-sample: wardenhall-ssl-check exit status $check_status" >&2
    echo >&2
  fi
  local pid_file=$root/var/run/wardenhall-quillgate-ssl-cache.pid
  if [ -f "$pid_file" ]; then
    echo "run-sample: PID file left behind, holding $(cat "$pid_file")" >&2
  fi
  return "$status"
}

final=0
for name in "${names[@]}"; do
  run_host "$name" || final=$?
done
exit "$final"
