#!/usr/bin/env bash
# Cross-builds the Windows plug-in build/windows/plugins/quib~.zvx64 with
# MinGW-w64 and checks it: a PE32+ DLL that exports ext_main only and
# imports the host's three libraries and operating system DLLs only. With
# wine64 installed, the Windows build of the stand-in host also runs the
# example session (same output and signal as on Linux), and the project's
# test suites are cross-built into build/windows-tests and run as Windows
# programs.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "windows-build: x86_64-w64-mingw32-g++-posix missing (Debian package g++-mingw-w64-x86-64)" >&2
  exit 1
fi
cmake --preset windows
cmake --build --preset windows
cmake --build --preset windows --target zavo-host
ctest --test-dir build/windows/windows --output-on-failure

source windows/tests/wine.sh
if ! find_wine; then
  echo "windows-build: wine64 not installed; the suites are not run as Windows programs"
  exit 0
fi
# The suites under Windows. The suites that use POSIX-only facilities are
# listed, with the reason, in windows/tests/posix-only-suites.txt and left out
# of the build; every other suite must build and pass.
dir=build/windows-tests
list=windows/tests/posix-only-suites.txt
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIB_TESTS=ON >/dev/null
if ! cmake --build "$dir" >"$dir/build.log" 2>&1; then
  grep -E 'FAILED:|error' "$dir/build.log" | head -n 40 >&2
  echo "windows-build: the Windows test build failed (see $dir/build.log); a suite that cannot build for Windows belongs in $list with its reason" >&2
  exit 1
fi
posix_only=$(sed -n 's/^\([A-Za-z][^ \t]*\).*/\1/p' "$list")
for suite in $posix_only; do
  if cmake --build "$dir" --target "$suite" >"$dir/$suite.build.log" 2>&1; then
    echo "windows-build: $suite is listed in $list but builds for Windows now; take it off the list"
  fi
done
not_built=$(ctest --test-dir "$dir" -N | sed -n 's/.*Test *#[0-9]*: \(.*\)_NOT_BUILT$/\1/p' | sort -u)
unexpected=$(comm -23 <(echo "$not_built" | sed '/^$/d') <(echo "$posix_only" | tr ' ' '\n' | sort -u))
if [ -n "$unexpected" ]; then
  echo "windows-build: suites neither built nor listed in $list:" $unexpected >&2
  exit 1
fi
# Left out: the sessions that a test starts through a POSIX shell command line
# (the example session itself runs under wine as windows_example_wine).
# Wine starts programs reliably only without address randomisation (see
# wine.sh). Where that cannot be switched off, about one start in 8000 fails
# before the program runs, so a failed test is run once more there.
retry=()
if [ "${WINE_RUN[0]}" != setarch ]; then
  echo "windows-build: address randomisation cannot be switched off here; a failed test is run a second time"
  retry=(--repeat until-pass:2)
fi
listed="^($(echo $posix_only | tr ' ' '|'))\$"
ctest --test-dir "$dir" -E '_NOT_BUILT$|^wrapper_example_session$|^zell_session\.' -LE "$listed" -j 6 --timeout 300 \
  "${retry[@]}" --output-on-failure
