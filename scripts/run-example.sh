#!/usr/bin/env bash
# Builds the plug-in and the headless host, runs the example session and
# checks its output against the expected one.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target zavo-host quib
out=build/dev/quib_burst.jsonl
build/dev/host/zavo-host --plugins build/dev/plugins --out "$out" --wav build/dev/quib_burst.wav examples/quib_burst.session
cat "$out"
if diff -u examples/quib_burst.expected "$out"; then
  echo "example session: output as expected (signal in build/dev/quib_burst.wav)"
else
  echo "example session: output differs from examples/quib_burst.expected" >&2
  exit 1
fi
