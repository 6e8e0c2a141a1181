#!/usr/bin/env bash
# demo-nv_od.sh BUILD_DIR - the bundled orbit-fit example: simulate_obs makes
# "test.obs" (observations of asteroid (6) Hebe's orbit at four survey
# observatories over three oppositions, 0.3 arcsec noise), then nv_od fits it
# from the rounded starting elements of examples/nv_od/test.inp and prints
# the report. Runs in BUILD_DIR/demo-nv_od; needs the data directory
# (QIRD_DATA, default BUILD_DIR/data, made by scripts/make-data.sh).
# BUILD_DIR must be the user's own (it and every folder above it owned by
# root or the user, writable by no other user), and so must its programs:
# they are run and its run folder written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
build=${1:-$root/build}
if ! why=$(is_users_own folder "$build"); then
  echo "demo-nv_od: will not use the build folder $build: $why; use a folder of your own that" \
       "no other user may write (BUILD_DIR), $TRUST_HINT" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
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
for p in simulate_obs nv_od; do run_only_own_program demo-nv_od "$build/bin/$p"; done
run=$build/demo-nv_od
use_own_folder demo-nv_od "the run folder" "$run" BUILD_DIR
cp "$root/examples/nv_od/test.inp" "$root/examples/nv_od/simulate.key" "$run/"
cd "$run"
"$build/bin/simulate_obs" simulate.key test.obs
status=0
"$build/bin/nv_od" || status=$?
echo "demo-nv_od: report above; observations kept in $run/test.obs.out; nv_od exit status $status" >&2
exit $status
