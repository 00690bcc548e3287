# Sourced by the scripts that run Windows programs here.
# find_wine: sets WINE to a wine64 launcher and WINE_RUN to the command that
# starts a program with it, or returns 1 when there is none.
# wine_env BUILD_DIR: one quiet wine prefix per build directory; Windows
# programs find the Windows build of the host's DLLs (BUILD_DIR/windows-host)
# through the search path, as they would find the host's own.
find_wine() {
  if [ -z "${WINE:-}" ]; then
    local candidate
    for candidate in wine64 /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 wine; do
      if command -v "$candidate" >/dev/null 2>&1; then
        WINE=$candidate
        break
      fi
    done
    [ -n "${WINE:-}" ] || return 1
  fi
  # The loader sits at a fixed low address and the kernel starts its heap at
  # a random point up to 1 GiB above it. About once in 8000 starts that heap
  # covers 0x7ffe0000, the page every Windows process maps its shared user
  # data at, and wine exits with status 1 before the program runs ("failed
  # to map the shared user data"). Without address randomisation the heap
  # follows the loader, far below that page.
  WINE_RUN=("$WINE")
  if setarch "$(uname -m)" -R true >/dev/null 2>&1; then
    WINE_RUN=(setarch "$(uname -m)" -R "$WINE")
  fi
  return 0
}

wine_env() {
  export WINEPREFIX="$1/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  local host_dlls="$1/windows-host"
  export WINEPATH="Z:${host_dlls//\//\\}"
}
