#!/usr/bin/env bash
# Builds and runs the whole suite: dev, then ASan+UBSan, then the threaded suites under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
for preset in dev asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
