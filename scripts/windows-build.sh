#!/usr/bin/env bash
# Cross-builds the Windows plug-in build/windows/plugins/quib~.zvx64 with
# MinGW-w64 and checks it: a PE32+ DLL that exports ext_main only and
# imports the host's three libraries and operating system DLLs only. With
# wine64 installed, the Windows build of the stand-in host also runs the
# example session and must give the Linux output.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "windows-build: x86_64-w64-mingw32-g++-posix missing (Debian package g++-mingw-w64-x86-64)" >&2
  exit 1
fi
cmake --preset windows
cmake --build --preset windows
cmake --build --preset windows --target zvw_host
ctest --test-dir build/windows/windows --output-on-failure
