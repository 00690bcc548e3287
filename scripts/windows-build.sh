#!/usr/bin/env bash
# Cross-builds the Windows plug-in build/windows/plugins/quib~.zvx64 with
# MinGW-w64 and checks the file (PE32+ DLL, exports ext_main only, imports
# the host's three libraries and operating system DLLs only).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "windows-build: x86_64-w64-mingw32-g++-posix missing (Debian package g++-mingw-w64-x86-64)" >&2
  exit 1
fi
cmake --preset windows
cmake --build --preset windows
ctest --test-dir build/windows/windows --output-on-failure
