#!/usr/bin/env bash
# demo-tarniv.sh [BUILD_DIR] - the main job of tarniv on the bundled example: makes the data,
# simulates an observation stream of 15 real asteroid and comet orbits (main belt, Mars-crossers,
# Amors, Jupiter Trojans, Centaurs, a trans-Neptunian object, near-parabolic comets; 12
# observations each over 30 days, 0.1 arcsec noise) with the project's own tool, runs tarniv on
# it and prints its orbit lines and run summary. The project's folder is checked first.
# BUILD_DIR must be the user's own, and so must its programs, checked before each is run:
# they are run and its folder demo written. Each is used by the real path its check walked
# (docs/folders.md).
set -euo pipefail
. "$(dirname -- "$0")/deps.sh"
use_own_project demo-tarniv 1
root=$OWN_PATH
use_own_folder demo-tarniv "the build folder" "${1:-${BUILD_DIR:-$root/build}}" BUILD_DIR
build=$OWN_PATH
# The simulation tool turns the site with liberfa.
ensure_packages liberfa-dev
bash "$root/scripts/build.sh" "$build" >/dev/null
# The data step says which series and leap-second list the data hold: its output is shown.
bash "$root/scripts/make-data.sh" "$build/data"
use_data_folder demo-tarniv "$build/data"
data=$OWN_PATH
use_own_folder demo-tarniv "the demo folder" "$build/demo" BUILD_DIR
demo=$OWN_PATH
run_only_own_program demo-tarniv "$build/bin/simulate_tarniv"
simulate_tarniv=$OWN_PATH
run_only_own_program demo-tarniv "$build/bin/tarniv"
tarniv=$OWN_PATH
"$simulate_tarniv" "$data/de405.bin" "$root/tarniv/e2e/data/truths_classes.txt" \
  --nights=0,1,15,30 --per-night=3 --noise=0.1 --seed=1 > "$demo/example.obs"
echo "tarniv on $demo/example.obs ($(wc -l < "$demo/example.obs") observations):"
cd "$demo"
TARNIV_DATA=$data/de405.bin "$tarniv" -logfile -runname=demo < example.obs
echo
cat LogFile.demo
