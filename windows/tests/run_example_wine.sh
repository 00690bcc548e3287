#!/usr/bin/env bash
# run_example_wine.sh BUILD_DIR SESSION EXPECTED [LINUX_BUILD_DIR]
# Runs SESSION with the Windows build of the stand-in host under wine64,
# loading the cross-built plug-ins of BUILD_DIR/plugins, and compares the
# output with EXPECTED (the output of the Linux host). When LINUX_BUILD_DIR
# holds a Linux build of the host and the plug-in, the session also runs
# there and the recorded signals (WAV sample data) must be identical.
# Exits 77 (skipped) when wine64 is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine.sh
source "$here/wine.sh"
if ! find_wine; then
  echo "wine64 not installed; skipped"
  exit 77
fi
build=$(cd "$1" && pwd)
session=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
expected=$3
linux=${4:-}
host_exe="$build/windows-host/zavo-host.exe"
if [ ! -f "$host_exe" ]; then
  echo "FAIL: $host_exe missing (build the target zavo-host)"
  exit 1
fi

# wav_samples FILE: the bytes of the "data" chunk of a RIFF/WAVE file, found
# by walking the chunks (a writer may put others before it).
wav_samples() {
  local file=$1 offset=12 size id total
  total=$(stat -c %s "$file")
  while [ $((offset + 8)) -le "$total" ]; do
    id=$(dd if="$file" bs=1 skip="$offset" count=4 2>/dev/null)
    size=$(od -An -tu4 -j $((offset + 4)) -N4 "$file" | tr -d ' ')
    if [ "$id" = data ]; then
      tail -c +$((offset + 9)) "$file" | head -c "$size"
      return 0
    fi
    offset=$((offset + 8 + size + size % 2))
  done
  echo "no data chunk in $file" >&2
  return 1
}

# Windows programs see the machine's files through drive Z:, so every path
# handed to the host is relative to a working folder inside the build.
work="$build/wine-run"
rm -rf "$work"
mkdir -p "$work"
cp "$session" "$work/session.txt"
wine_env "$build"
# The host's DLLs sit next to zavo-host.exe; plug-ins come from the build.
(cd "$work" && timeout 300 "${WINE_RUN[@]}" "$host_exe" --plugins ../plugins --out out.jsonl --wav out.wav \
   session.txt > stdout.txt 2> stderr.txt) || {
  rc=$?
  echo "FAIL: the Windows host exited with status $rc"
  sed 's/^/    /' "$work/stderr.txt" | tail -n 20
  exit 1
}
# Windows text files may end their lines with CR LF; the content must match.
if ! diff -u "$expected" <(tr -d '\r' < "$work/out.jsonl"); then
  echo "FAIL: the Windows output differs from $expected"
  exit 1
fi
echo "OK: $(basename "$2") under wine: output as on Linux ($(wc -l < "$expected") lines)"

if [ -z "$linux" ] || [ ! -x "$linux/host/zavo-host" ] || [ ! -f "$linux/plugins/quib~.zvx" ]; then
  echo "signals not compared: no Linux build of the host and plug-in at '${linux}'"
  exit 0
fi
"$linux/host/zavo-host" --plugins "$linux/plugins" --out "$work/linux.jsonl" --wav "$work/linux.wav" \
  "$session" > /dev/null 2>&1 || true
# The same code on both systems computes the same samples, bit for bit.
if cmp -s <(wav_samples "$work/linux.wav") <(wav_samples "$work/out.wav"); then
  echo "OK: signals identical to the Linux build's ($(wav_samples "$work/out.wav" | wc -c) bytes of samples)"
else
  echo "FAIL: the recorded signals differ from the Linux build's ($work/out.wav, $work/linux.wav)"
  exit 1
fi
