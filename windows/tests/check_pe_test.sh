#!/usr/bin/env bash
# check_pe_test.sh CHECK_PE GOOD_DIR FIXTURE_DIR
# Runs the PE check over a good plug-in and over files that each carry a
# fault, and fails when the check lets a fault through, refuses the good
# plug-in, or names the wrong reason.
set -uo pipefail
check_pe=$1
good=$2
bad=$3
notpe=$(mktemp)
trap 'rm -f "$notpe"' EXIT
echo "plain text" > "$notpe"

# expected exit status | finding the output must contain (with a leading
# "!": must not contain) | arguments
cases=(
  "0|OK: |$good/zvprobe.zvx64"
  "1|does not import NoSuch.dll|--require NoSuch.dll $good/zvprobe.zvx64"
  "1|expected exactly [ext_main]|$bad/zavo_fixture_plain_link.zvx64"
  "1|imports libstdc++-6.dll, which is neither|$bad/zavo_fixture_plain_link.zvx64"
  "1|!libstdc++-6.dll, which is neither|--allow libstdc++-6.dll $bad/zavo_fixture_plain_link.zvx64"
  "1|exports are [ext_main leaked_helper]|$bad/zavo_fixture_extra_export.zvx64"
  "1|export address table has 2 entries|$bad/zavo_fixture_ordinal_export.zvx64"
  "1|does not import ZavoAPI.dll|$bad/zavo_fixture_no_host.zvx64"
  "1|lack the DLL flag|$bad/zavo_fixture_program.exe"
  "1|not a PE file|$notpe"
  "1|no such file|$bad/missing.zvx64"
)
status=0
for entry in "${cases[@]}"; do
  IFS='|' read -r want_rc want_text args <<< "$entry"
  # shellcheck disable=SC2086
  out=$(bash "$check_pe" $args 2>&1)
  rc=$?
  if [ "${want_text:0:1}" = "!" ]; then
    grep -qF -- "${want_text:1}" <<< "$out" && found=no || found=yes
  else
    grep -qF -- "$want_text" <<< "$out" && found=yes || found=no
  fi
  if [ "$rc" != "$want_rc" ] || [ "$found" != yes ]; then
    echo "case [$args]: expected status $want_rc and '$want_text', got status $rc:"
    echo "$out" | sed 's/^/    /'
    status=1
  fi
done
[ $status -eq 0 ] && echo "all ${#cases[@]} cases as expected"
exit $status
