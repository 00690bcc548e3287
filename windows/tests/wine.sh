# Sourced by the scripts that run Windows programs here.
# find_wine: sets WINE to a wine64 launcher, or returns 1 when there is none.
# wine_env BUILD_DIR: one quiet wine prefix per build directory; Windows
# programs find the Windows build of the host's DLLs (BUILD_DIR/windows-host)
# through the search path, as they would find the host's own.
find_wine() {
  if [ -n "${WINE:-}" ]; then return 0; fi
  local candidate
  for candidate in wine64 /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 wine; do
    if command -v "$candidate" >/dev/null 2>&1; then
      WINE=$candidate
      return 0
    fi
  done
  return 1
}

wine_env() {
  export WINEPREFIX="$1/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  local host_dlls="$1/windows-host"
  export WINEPATH="Z:${host_dlls//\//\\}"
}
