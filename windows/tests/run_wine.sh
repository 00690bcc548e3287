#!/usr/bin/env bash
# run_wine.sh PROGRAM [ARGS...]
# Runs a Windows test program under wine64 and passes its exit status on;
# exits 77 (skipped) when wine64 is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine.sh
source "$here/wine.sh"
if ! find_wine; then
  echo "wine64 not installed; skipped"
  exit 77
fi
program=$1
shift
build=$(cd "$(dirname "$program")" && pwd)
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
wine_env "$build"
cd "$(dirname "$program")"
timeout 300 "${WINE_RUN[@]}" "./$(basename "$program")" "$@"
