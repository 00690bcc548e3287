#!/usr/bin/env bash
# check_defs.sh IMPORT_DIR LINUX_HOST_DIR
# The Windows import libraries are made from .def files listing what the
# host headers declare. This compares each .def with the C functions that
# the Linux build of the stand-in host really exports from the library of
# the same name, so a function declared in the wrong header (or one the
# header parser misses) shows up. Exits 77 (skipped) without a Linux build.
set -euo pipefail
import_dir=$1
host_dir=$2
status=0
for lib in ZavoAPI ZavoAudio tvklib; do
  so="$host_dir/lib$lib.so"
  if [ ! -f "$so" ]; then
    echo "no Linux build of the host at $host_dir; skipped"
    exit 77
  fi
  def_names=$(awk 'p && NF {print $1} /^EXPORTS/ {p=1}' "$import_dir/$lib.def" | sort)
  so_names=$(nm -D --defined-only "$so" | awk '$2=="T" && $3 !~ /^_Z/ {print $3}' | sort)
  if [ "$def_names" != "$so_names" ]; then
    echo "$lib: the .def and $so differ (< only in the .def, > only in the library):"
    diff <(echo "$def_names") <(echo "$so_names") | grep '^[<>]' || true
    status=1
  else
    echo "$lib: $(wc -l <<< "$def_names") functions, as exported by $so"
  fi
done
exit $status
