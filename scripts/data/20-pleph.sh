#!/usr/bin/env bash
# 20-pleph.sh DIR ROOT - writes DIR/pleph.zqh, the planetary ephemeris keyed file, from
# DIR/de405.bin with the project's make_pleph (in NV_BIN_DIR, which make-data.sh sets;
# default build/bin). Keeps an existing file that is newer than both.
set -euo pipefail
# run_only_own_program: programs only of the user's own; use_project_folder,
# use_data_folder, refuse_folder_at: the checks.
. "$(dirname -- "$0")/../deps.sh"
# The project's folder, the tool and the data folder are used by the real paths their checks
# walked.
use_project_folder 20-pleph "$2"
root=$OWN_PATH
bin=${NV_BIN_DIR:-$root/build/bin}
tool=$bin/make_pleph
if [ ! -x "$tool" ]; then
  echo "20-pleph: $tool not found: build the project first (scripts/build.sh), or name the bin folder of another build with NV_BIN_DIR" >&2
  exit 1
fi
# Programs are run only when no other user may change them.
run_only_own_program 20-pleph "$tool"
tool=$OWN_PATH
use_data_folder 20-pleph "$1"
dir=$OWN_PATH
in=$dir/de405.bin
out=$dir/pleph.zqh
refuse_folder_at 20-pleph "$out"
if [ ! -s "$in" ]; then
  echo "20-pleph: $in not found (made by 10-de405.sh)" >&2
  exit 1
fi
if [ -s "$out" ] && [ "$out" -nt "$in" ] && [ "$out" -nt "$tool" ]; then
  echo "pleph.zqh: up to date"
  exit 0
fi
# make_pleph refuses an existing file and makes its own whole: the stale file this step
# made earlier goes first (a failed run leaves none; the next run makes it).
rm -f -- "$out"
"$tool" "$in" "$out"
