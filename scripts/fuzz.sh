#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ (clang++, ASan + UBSan) in
# build-fuzz/ and runs them, one target at a time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#       Fuzzes each target (default: all) for SECONDS (default 60), starting
#       from its seed corpus fuzz/corpus/TARGET/. New inputs go to
#       build-fuzz/corpus/TARGET/, findings (crash-*, timeout-*, oom-*,
#       leak-*) to build-fuzz/findings/TARGET/; a target stops at its first
#       finding. Prints per target the executions and the findings of this
#       run; fails when any target has a finding.
#   scripts/fuzz.sh --replay [TARGET...]
#       Runs each target once over every input of its seed corpus, with no
#       new inputs; fails when an input crashes or breaks a property.
#
# TARGET is a name such as "escape" (the binary is build-fuzz/fuzz/escape_fuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-fuzz
replay=false
seconds=60
if [ "${1:-}" = "--replay" ]; then
  replay=true
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzzer.cc; do
    name=$(basename "$source" _fuzzer.cc)
    targets+=("$name")
  done
fi
binaries=()
for t in "${targets[@]}"; do
  if [ ! -f "fuzz/${t}_fuzzer.cc" ]; then
    echo "fuzz.sh: no target \"$t\" (fuzz/${t}_fuzzer.cc)" >&2
    exit 2
  fi
  binaries+=("${t}_fuzzer")
done

BUILD_DIR=$build_dir \
  CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++ -DWH_FUZZ=ON -DWH_WERROR=ON \
-DWH_SYSTEM_TESTS=OFF -DWH_BENCHMARKS=OFF ${CMAKE_ARGS:-}" \
  scripts/dev-build.sh "${binaries[@]}"

# Leaks of a single input are reported as findings too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=()
if $replay; then
  for t in "${targets[@]}"; do
    mapfile -t inputs < <(find "fuzz/corpus/$t" -type f | sort)
    start=$SECONDS
    if "$build_dir/fuzz/${t}_fuzzer" "${inputs[@]}" \
        >"$build_dir/replay-$t.log" 2>&1; then
      printf '%-16s %4d inputs replayed, all passed (%ds)\n' "$t" \
        "${#inputs[@]}" $((SECONDS - start))
    else
      printf '%-16s FAILED, see %s\n' "$t" "$build_dir/replay-$t.log"
      grep -m1 -A3 -E 'ERROR:|property broken|runtime error' \
        "$build_dir/replay-$t.log" || true
      grep -m1 'Running: ' "$build_dir/replay-$t.log" | tail -1 || true
      failed+=("$t")
    fi
  done
else
  for t in "${targets[@]}"; do
    corpus=$build_dir/corpus/$t
    findings=$build_dir/findings/$t
    mkdir -p "$corpus" "$findings"
    log=$build_dir/fuzz-$t.log
    stamp=$build_dir/fuzz-$t.start
    touch "$stamp"
    start=$SECONDS
    # -timeout: an input taking longer than 10 s counts as a hang.
    "$build_dir/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "fuzz/corpus/$t" >"$log" 2>&1 || true
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    # Findings of this run only; earlier runs' files stay for reference.
    found=$(find "$findings" -type f -newer "$stamp" | wc -l)
    printf '%-16s %12s executions in %ds, %d finding(s), corpus %d inputs\n' \
      "$t" "${runs:-?}" $((SECONDS - start)) "$found" \
      "$(find "$corpus" -type f | wc -l)"
    if [ "$found" -ne 0 ]; then
      find "$findings" -type f -newer "$stamp" | sed 's/^/  /'
      grep -m1 -A3 -E 'ERROR:|property broken|runtime error' "$log" || true
      failed+=("$t")
    fi
  done
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]}" >&2
  exit 1
fi
