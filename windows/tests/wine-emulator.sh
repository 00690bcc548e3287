#!/usr/bin/env bash
# The emulator of the Windows cross build: runs a Windows program under
# wine64 with one quiet wine prefix per build directory. CMake uses it to
# list and run the test programs of a cross build with tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine.sh
source "$here/wine.sh"
if ! find_wine; then
  echo "wine64 is needed to run Windows programs here" >&2
  exit 1
fi
program=$1
shift
dir=$(cd "$(dirname "$program")" && pwd)
build=$dir
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
[ "$build" != / ] || build=$dir
wine_env "$build"
exec "${WINE_RUN[@]}" "$program" "$@"
