#!/usr/bin/env bash
# 10-de405.sh DIR ROOT - writes DIR/de405.bin, the JPL binary DE405 file (big-endian,
# 8144-byte records), from Debian's casacore DE405 table. Keeps an existing file that is
# newer than both the table and the converter. The converter writes the file whole
# (tools/whole_file.py): a failed or stopped run leaves nothing behind.
set -euo pipefail
# run_python: the project's Python, isolated; use_project_folder, use_data_folder,
# refuse_folder_at: the checks.
. "$(dirname -- "$0")/../deps.sh"
# The project's folder and the data folder are used by the real paths their checks walked.
use_project_folder 10-de405 "$2"
root=$OWN_PATH
use_data_folder 10-de405 "$1"
dir=$OWN_PATH
table=/usr/share/casacore/data/ephemerides/DE405
tool=$root/tools/de405_from_casacore.py
out=$dir/de405.bin
refuse_folder_at 10-de405 "$out"
if [ ! -f "$table/table.dat" ]; then
  echo "10-de405: casacore DE405 table not found at $table (package casacore-data-jpl-de405)" >&2
  exit 1
fi
if [ -s "$out" ] && [ "$out" -nt "$table/table.f0i" ] && [ "$out" -nt "$table/table.dat" ] \
   && [ "$out" -nt "$tool" ]; then
  echo "de405.bin: up to date"
  exit 0
fi
# Isolated: no module comes from the current folder (run_python).
run_python "$tool" "$table" "$out"
