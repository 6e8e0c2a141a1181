#!/usr/bin/env bash
# demo-nv_od.sh BUILD_DIR - the bundled orbit-fit example: simulate_obs makes
# "test.obs" (observations of asteroid (6) Hebe's orbit at four survey
# observatories over three oppositions, 0.3 arcsec noise), then nv_od fits it
# from the rounded starting elements of examples/nv_od/test.inp and prints
# the report. Runs in BUILD_DIR/demo-nv_od; needs the data directory
# (QIRD_DATA, default BUILD_DIR/data, made by scripts/make-data.sh).
# The project's folder is checked first. BUILD_DIR must be the user's own (it
# and every folder above it owned by root or the user, writable by no other
# user), and so must its programs: they are run and its run folder written.
# Each is used by the real path its check walked (docs/folders.md).
set -euo pipefail
. "$(dirname -- "$0")/deps.sh"
use_own_project demo-nv_od 1
root=$OWN_PATH
build=${1:-$root/build}
if ! is_users_own folder "$build"; then
  echo "demo-nv_od: will not use the build folder $build: $OWN_WHY; use a folder of your own that" \
       "no other user may write (BUILD_DIR) $FOLDERS_DOC" >&2
  exit 1
fi
build=$OWN_PATH
export QIRD_DATA=${QIRD_DATA:-$build/data}
for f in pleph.zqh sbeph.zqh eop.dat etmut.dat obscode.mpc; do
  if [ ! -s "$QIRD_DATA/$f" ]; then
    echo "demo-nv_od: $QIRD_DATA/$f not found: run scripts/make-data.sh first" >&2
    exit 1
  fi
done
for p in simulate_obs nv_od; do
  if [ ! -x "$build/bin/$p" ]; then
    echo "demo-nv_od: $build/bin/$p not found: build the project first (scripts/build.sh)" >&2
    exit 1
  fi
done
run_only_own_program demo-nv_od "$build/bin/simulate_obs"
simulate_obs=$OWN_PATH
run_only_own_program demo-nv_od "$build/bin/nv_od"
nv_od=$OWN_PATH
use_own_folder demo-nv_od "the run folder" "$build/demo-nv_od" BUILD_DIR
run=$OWN_PATH
cp "$root/examples/nv_od/test.inp" "$root/examples/nv_od/simulate.key" "$run/"
cd "$run"
# Standard output holds the report alone: what the simulation says goes to standard error.
"$simulate_obs" simulate.key test.obs >&2
status=0
"$nv_od" || status=$?
echo "demo-nv_od: report above; observations kept in $run/test.obs.out; nv_od exit status $status" >&2
exit $status
