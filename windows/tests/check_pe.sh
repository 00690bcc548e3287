#!/usr/bin/env bash
# check_pe.sh [--require DLL]... [--allow DLL]... FILE
#
# Checks that FILE is a plug-in the Windows host can load as it expects:
#  - a PE32+ (x86-64) DLL;
#  - its export table holds exactly one function, named ext_main (also no
#    entry exported by ordinal only);
#  - it imports only from the host's libraries (ZavoAPI.dll, ZavoAudio.dll,
#    tvklib.dll) and the operating system's own DLLs; in particular no MinGW
#    runtime DLL, since the C++ and thread runtimes must be linked in.
# Each --require names a DLL that must be among the imports (matched without
# regard to case); --allow adds a DLL to the allowed ones. Without any
# --require the three host libraries are required.
# Prints one line per finding; exits 0 when all hold, 1 otherwise, 2 on bad
# usage. OBJDUMP may name the objdump to use.
set -euo pipefail

objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
required=()
extra_allowed=()
while [ $# -gt 1 ]; do
  case "$1" in
    --require) required+=("$2"); shift 2 ;;
    --allow) extra_allowed+=("$2"); shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 1 ]; then
  echo "usage: $0 [--require DLL]... [--allow DLL]... FILE" >&2
  exit 2
fi
file=$1
host_dlls=(ZavoAPI.dll ZavoAudio.dll tvklib.dll)
[ ${#required[@]} -gt 0 ] || required=("${host_dlls[@]}")

# The operating system's own libraries a MinGW-built DLL may import.
os_dll_pattern='^(kernel32|kernelbase|ntdll|msvcrt|ucrtbase|user32|advapi32|shell32|ole32|oleaut32|ws2_32|bcrypt|crypt32|shlwapi|winmm|version|api-ms-win-[a-z0-9-]+)\.dll$'

lower() { tr '[:upper:]' '[:lower:]'; }
fail=0
report() { echo "FAIL: $file: $*"; fail=1; }

if [ ! -f "$file" ]; then
  echo "FAIL: $file: no such file"
  exit 1
fi
if ! headers=$("$objdump" -p "$file" 2>/dev/null); then
  report "not a PE file objdump can read"
  exit 1
fi

format=$("$objdump" -f "$file" 2>/dev/null | sed -n 's/.*file format \(.*\)$/\1/p' | sed -n 1p)
if [ "$format" != "pei-x86-64" ]; then
  report "file format is '${format:-unknown}', not pei-x86-64"
fi
magic=$(awk '$1=="Magic" {print $2; exit}' <<< "$headers")
if [ "$magic" != "020b" ]; then
  report "optional header magic is '${magic:-none}', not 020b (PE32+)"
fi
characteristics=$(awk '$1=="Characteristics" {print $2; exit}' <<< "$headers")
if [ -z "$characteristics" ] || (( (characteristics & 0x2000) == 0 )); then
  report "characteristics ${characteristics:-none} lack the DLL flag 0x2000"
fi

# Export names: the lines after "[Ordinal/Name Pointer] Table" up to the
# next empty line, each "[   n] name".
exports=$(awk '
  /\[Ordinal\/Name Pointer\] Table/ {on=1; next}
  on && NF==0 {on=0}
  on && /^[ \t]*\[ *[0-9]+\]/ {sub(/^[ \t]*\[ *[0-9]+\][ \t]*/, ""); print}' <<< "$headers" | sort -u)
if [ "$exports" != "ext_main" ]; then
  report "exports are [$(printf '%s' "$exports" | tr '\n' ' ')], expected exactly [ext_main]"
fi
# An entry exported by ordinal only has no name; count the address table.
address_entries=$(awk '
  /^Export Address Table -- Ordinal Base/ {on=1; next}
  on && NF==0 {on=0}
  on && /^[ \t]*\[ *[0-9]+\]/ {n++}
  END {print n+0}' <<< "$headers")
if [ "$address_entries" != 1 ]; then
  report "the export address table has $address_entries entries, expected 1"
fi

imports=$(sed -n 's/^[ \t]*DLL Name: *//p' <<< "$headers" | lower | sort -u)
if [ -z "$imports" ]; then
  report "imports nothing (a plug-in calls the host)"
fi
allowed_extra=$(printf '%s\n' "${host_dlls[@]}" "${extra_allowed[@]:-}" | lower)
while IFS= read -r dll; do
  [ -n "$dll" ] || continue
  if grep -qxF "$dll" <<< "$allowed_extra"; then continue; fi
  if [[ "$dll" =~ $os_dll_pattern ]]; then continue; fi
  report "imports $dll, which is neither a host library nor an operating system DLL"
done <<< "$imports"
for dll in "${required[@]}"; do
  want=$(lower <<< "$dll")
  if ! grep -qxF "$want" <<< "$imports"; then
    report "does not import $dll"
  fi
done

if [ $fail -eq 0 ]; then
  echo "OK: $file: PE32+ x86-64 DLL, exports ext_main only, imports $(printf '%s' "$imports" | tr '\n' ' ')"
fi
exit $fail
