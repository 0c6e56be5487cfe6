#!/usr/bin/env bash
# The check role's benchmark: wardenhall-ssl-check on SSL caches of 100 and
# of 10,000 real entries (bench/check_cache_gen.cc), side by side with the
# floor of the same audit written in C with libcrypto (bench/check_floor.c),
# and its peak memory.
#
#   bench/check.sh [--build-dir DIR] [pairs=7] [entries=10000]
#
# Builds the service, check_cache_gen, check_floor and timed_run in build/
# and runs the role through a link named wardenhall-ssl-check to the service
# binary; with --build-dir the binary under test is
# DIR/src/wardenhall-quillgate-ssl-cache instead (built beforehand, e.g. in
# another worktree). The small cache is the first 100 entries of the large
# one. Both programs run under bench/timed_run.c (wall time, peak RSS), the
# files stay in the page cache (nothing is written). For each cache and each
# output (--json, then the default table) one uncounted warm-up pair runs,
# then `pairs` pairs, the role first in even pairs and the floor first in
# odd ones. A run that does not end with status 0 (an entry with a finding,
# or an error) stops the benchmark, the role's JSON must list every entry
# and the floor must count every entry and no failure, so a broken run
# cannot look fast.
#
# Prints per cache and output the median times, the median of the per-pair
# ratios role/floor (and each pair's), and the highest peak RSS of each
# program; then the role's growth in peak RSS from 100 entries to the large
# cache. Targets: ratio <= 1.3, growth <= 4 MiB. The build's output goes to
# standard error.
set -euo pipefail

die() {
  echo "check.sh: $*" >&2
  exit 2
}

top=$(cd "$(dirname "$0")/.." && pwd)
service=$top/build/src/wardenhall-quillgate-ssl-cache
targets=(check_cache_gen check_floor timed_run wardenhall-quillgate-ssl-cache)
if [ "${1:-}" = --build-dir ]; then
  [ $# -ge 2 ] || die "usage: bench/check.sh [--build-dir DIR] [pairs] [entries]"
  dir=$(cd "$2" 2>/dev/null && pwd) || die "no such build directory: $2"
  service=$dir/src/wardenhall-quillgate-ssl-cache
  [ -x "$service" ] || die "no service binary at $service"
  targets=(check_cache_gen check_floor timed_run)
  shift 2
fi
pairs=${1:-7}
entries=${2:-10000}
small=100
[[ "$pairs" =~ ^[1-9][0-9]*$ ]] || die "pairs must be a positive number"
if ! [[ "$entries" =~ ^[0-9]+$ ]] || [ "$entries" -lt "$small" ]; then
  die "entries must be at least $small"
fi

BUILD_DIR=build "$top/scripts/dev-build.sh" "${targets[@]}" >&2
bin=$top/build/bench
work=$(mktemp -d "${TMPDIR:-/tmp}/wh-check-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
check=$work/wardenhall-ssl-check
ln -s "$service" "$check"

echo "generating $entries entries..." >&2
"$bin/check_cache_gen" "$entries" "$work/large.cache" "$work/ca.pem"
head -n "$small" "$work/large.cache" >"$work/small.cache"

# Runs its arguments under timed_run and prints "NS RSS_KIB".
timed() {
  local out
  out=$("$bin/timed_run" "$@") || die "failed (status $?): ${*##*/}"
  echo "$out"
}

median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# measure CACHE COUNT OUTPUT: one line of the table; sets peak_rss.
measure() {
  local cache=$1 count=$2 output=$3
  local floor_says
  floor_says=$("$bin/check_floor" "$cache" "$work/ca.pem")
  [ "$floor_says" = "entries $count failures 0" ] ||
    die "the floor on $count entries says: $floor_says"
  local role=("$check" --cache "$cache" --ca-file "$work/ca.pem")
  local listed
  listed=$("${role[@]}" --json | grep -o '"domain" *:' | wc -l) ||
    die "the role on $count entries fails"
  [ "$listed" = "$count" ] ||
    die "the role's JSON on $count entries lists $listed domains"
  [ "$output" = json ] && role+=(--json)
  local floor=("$bin/check_floor" "$cache" "$work/ca.pem")
  timed "${role[@]}" >/dev/null
  timed "${floor[@]}" >/dev/null
  local role_s=() floor_s=() ratios=() r f ns rss fns frss
  peak_rss=0
  local floor_rss=0
  for ((i = 0; i < pairs; i++)); do
    if ((i % 2 == 0)); then
      r=$(timed "${role[@]}")
      f=$(timed "${floor[@]}")
    else
      f=$(timed "${floor[@]}")
      r=$(timed "${role[@]}")
    fi
    read -r ns rss <<<"$r"
    read -r fns frss <<<"$f"
    role_s+=("$(awk "BEGIN { print $ns / 1e9 }")")
    floor_s+=("$(awk "BEGIN { print $fns / 1e9 }")")
    ratios+=("$(awk "BEGIN { printf \"%.3f\", $ns / $fns }")")
    ((rss > peak_rss)) && peak_rss=$rss
    ((frss > floor_rss)) && floor_rss=$frss
  done
  printf '%7s %-6s %8.3f %8.3f %6.2f %9s %9s  %s\n' "$count" "$output" \
    "$(median "${role_s[@]}")" "$(median "${floor_s[@]}")" \
    "$(median "${ratios[@]}")" "$peak_rss" "$floor_rss" "${ratios[*]}"
}

printf 'role %s (as wardenhall-ssl-check)\n' "$service"
printf 'caches of %d and %d entries (%d bytes), 7 in 10 RSA 2048, 3 EC P-256, ' \
  "$small" "$entries" "$(stat -c %s "$work/large.cache")"
printf 'leaf and intermediate; %d counted pairs after one warm-up pair; ' "$pairs"
printf 'times are medians (s), ratio the median of per-pair role/floor; '
printf 'peak RSS in KiB, the highest of the counted runs\n'
printf '%7s %-6s %8s %8s %6s %9s %9s  %s\n' entries output "role s" "floor s" \
  ratio "role RSS" "floor RSS" "pair ratios"
declare -A rss_at
for output in json table; do
  measure "$work/small.cache" "$small" "$output"
  rss_at[$output-small]=$peak_rss
done
for output in json table; do
  measure "$work/large.cache" "$entries" "$output"
  rss_at[$output-large]=$peak_rss
done
for output in json table; do
  printf 'role peak RSS, %s: %d KiB at %d entries, %d KiB at %d, growth %+d KiB\n' \
    "$output" "${rss_at[$output-small]}" "$small" "${rss_at[$output-large]}" \
    "$entries" $((rss_at[$output-large] - rss_at[$output-small]))
done
echo "targets: ratio <= 1.3, growth <= 4096 KiB"
