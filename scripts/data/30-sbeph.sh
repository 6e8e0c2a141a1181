#!/usr/bin/env bash
# 30-sbeph.sh DIR ROOT - writes the small-body ephemeris of the perturbing asteroids:
# DIR/sbeph_elements.txt (their osculating elements from Debian's kstars-data), then
# DIR/sbeph.zqh (layout version 2) and DIR/sbeph-v1.zqh (version 1) with the project's
# make_sbeph (in NV_BIN_DIR, default build/bin), which integrates each asteroid under the
# Sun, planets and Moon of DIR/pleph.zqh over its span. Keeps files newer than their inputs.
# The elements are written whole (tools/whole_file.py): a failed or stopped run leaves
# nothing behind.
set -euo pipefail
# run_only_own_program: programs only of the user's own; use_project_folder,
# use_data_folder, refuse_folder_at: the checks.
. "$(dirname -- "$0")/../deps.sh"
# The project's folder, the tool and the data folder are used by the real paths their checks
# walked.
use_project_folder 30-sbeph "$2"
root=$OWN_PATH
bin=${NV_BIN_DIR:-$root/build/bin}
tool=$bin/make_sbeph
src=/usr/share/kstars/asteroids.dat
script=$root/tools/sbeph_elements.py
# The largest asteroids by mass: Ceres, Pallas, Vesta (masses from DE405), then
# Hygiea, Interamnia, Davida, Europa, Eunomia, Juno, Psyche, Sylvia.
numbers=(1 2 4 10 704 511 52 15 3 16 87)
if [ ! -x "$tool" ]; then
  echo "30-sbeph: $tool not found: build the project first (scripts/build.sh), or name the bin folder of another build with NV_BIN_DIR" >&2
  exit 1
fi
# Programs are run only when no other user may change them.
run_only_own_program 30-sbeph "$tool"
tool=$OWN_PATH
use_data_folder 30-sbeph "$1"
dir=$OWN_PATH
pleph=$dir/pleph.zqh
elements=$dir/sbeph_elements.txt
refuse_folder_at 30-sbeph "$elements" "$dir/sbeph.zqh" "$dir/sbeph-v1.zqh"
if [ ! -s "$pleph" ]; then
  echo "30-sbeph: $pleph not found (made by 20-pleph.sh)" >&2
  exit 1
fi
if [ ! -s "$src" ]; then
  echo "30-sbeph: $src not found (package kstars-data)" >&2
  exit 1
fi
if [ ! -s "$elements" ] || [ "$src" -nt "$elements" ] || [ "$script" -nt "$elements" ] \
   || [ "$0" -nt "$elements" ]; then
  # Isolated: no module comes from the current folder (run_python).
  run_python "$script" "$src" "$elements" "${numbers[@]}"
fi
make_one() {  # OUT LAYOUT
  local out=$1 layout=$2
  if [ -s "$out" ] && [ "$out" -nt "$elements" ] && [ "$out" -nt "$pleph" ] && [ "$out" -nt "$tool" ]; then
    echo "$(basename "$out"): up to date"
    return
  fi
  # make_sbeph refuses an existing file and makes its own whole: the stale file this step
  # made earlier goes first (a failed run leaves none; the next run makes it).
  rm -f -- "$out"
  "$tool" "$pleph" "$elements" "$out" "$layout"
}
make_one "$dir/sbeph.zqh" 2
make_one "$dir/sbeph-v1.zqh" 1
