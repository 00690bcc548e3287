#!/usr/bin/env bash
# Builds and runs the whole suite: dev, the Windows cross build and its checks,
# the release build with the benchmarks, ASan+UBSan, the threaded suites under TSan, then the fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# The stress sessions run their fixed seeds and one drawn afresh on every run,
# which the real-time session takes; QUIB_STRESS_SEED=N replays a run's draw.
stress_seed="${QUIB_STRESS_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
echo "stress seed: $stress_seed (replay: QUIB_STRESS_SEED=$stress_seed scripts/test.sh)"
export QUIB_STRESS_SEEDS="1,20261221,424242,$stress_seed"
run_preset() {
  echo "=== $1 ==="
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1"
}
run_preset dev
echo "=== windows ==="
./scripts/windows-build.sh
echo "=== release (benchmarks) ==="
cmake --preset release >/dev/null
cmake --build --preset release
run_preset asan
run_preset tsan
if [ -x scripts/fuzz.sh ]; then
  echo "=== fuzz ==="
  FUZZ_SECONDS="${FUZZ_SECONDS:-20}" ./scripts/fuzz.sh
fi
