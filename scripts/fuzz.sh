#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan+UBSan) and runs
# each for FUZZ_SECONDS (default 30) on a scratch copy of its committed seed
# corpus, all targets at once. Fails when any target finds a crash, a
# sanitizer report, a leak or a timeout; the input is kept and printed.
#
#   FUZZ_SECONDS=60 scripts/fuzz.sh [TARGET...]    (TARGET without "fuzz_")
#
# FUZZ_SEED fixes libFuzzer's random seed (default 1) so that a run, and a
# crash it finds, can be replayed; FUZZ_SEED=0 lets libFuzzer pick one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-30}
seed=${FUZZ_SEED:-1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers

bindir=$root/build/fuzz/fuzz
work=$(mktemp -d "${TMPDIR:-/tmp}/quib-fuzz.XXXXXX")
keep=0
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$bindir"/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets were built" >&2
  exit 1
fi

# Input-length limit per target. libFuzzer's default (4096 bytes) cannot
# reach deep nesting or long lists; the JSON and session readers get room for
# them.
max_len() {
  case "$1" in
    preset_json|preset_dict|session|quib_session) echo 65536 ;;
    *) echo 4096 ;;
  esac
}

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus"
  # The committed corpus is only read: the fuzzer grows its own copy.
  if [ -d "$root/fuzz/corpus/$t" ]; then cp -R "$root/fuzz/corpus/$t/." "$work/$t/corpus/"; fi
  (
    cd "$work/$t"
    "$bindir/fuzz_$t" -max_total_time="$seconds" -seed="$seed" -max_len="$(max_len "$t")" -timeout=30 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$work/$t/" corpus >"$work/$t/log" 2>&1
  ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz_$t: ok ($runs runs in ${seconds}s)"
  else
    failed=$((failed + 1))
    echo "fuzz_$t: FAILED"
    grep -E 'ERROR|SUMMARY|runtime error|what\(\)' "$work/$t/log" | head -5 || true
    for a in "$work/$t"/crash-* "$work/$t"/leak-* "$work/$t"/timeout-* "$work/$t"/oom-*; do
      [ -f "$a" ] || continue
      echo "  input $a:"
      od -An -tx1 -v "$a" | head -20
    done
    echo "  log: $work/$t/log"
    keep=1
  fi
done
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" = 0 ]
