#!/usr/bin/env bash
# run_example_wine.sh BUILD_DIR SESSION EXPECTED
# Runs SESSION with the Windows build of the stand-in host under wine64,
# loading the cross-built plug-ins of BUILD_DIR/plugins, and compares the
# output with EXPECTED (the output of the Linux host). Exits 77 (skipped)
# when wine64 is not installed.
set -euo pipefail
build=$(cd "$1" && pwd)
session=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
expected=$3

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine.sh
source "$here/wine.sh"
if ! find_wine; then
  echo "wine64 not installed; skipped"
  exit 77
fi
host_exe="$build/windows-host/zavo-host.exe"
if [ ! -f "$host_exe" ]; then
  echo "FAIL: $host_exe missing (build the target zvw_host)"
  exit 1
fi

# Windows programs see the machine's files through drive Z:, so every path
# handed to the host is relative to a working folder inside the build.
work="$build/wine-run"
rm -rf "$work"
mkdir -p "$work"
cp "$session" "$work/session.txt"
wine_env "$build"
# The host's DLLs sit next to zavo-host.exe; plug-ins come from the build.
(cd "$work" && timeout 300 "$WINE" "$host_exe" --plugins ../plugins --out out.jsonl session.txt \
   > stdout.txt 2> stderr.txt) || {
  rc=$?
  echo "FAIL: the Windows host exited with status $rc"
  sed 's/^/    /' "$work/stderr.txt" | tail -n 20
  exit 1
}
# Windows text files may end their lines with CR LF; the content must match.
if diff -u "$expected" <(tr -d '\r' < "$work/out.jsonl"); then
  echo "OK: $(basename "$2") under wine: output as on Linux ($(wc -l < "$expected") lines)"
else
  echo "FAIL: the Windows output differs from $expected"
  exit 1
fi
