#!/usr/bin/env bash
# demo-tarniv.sh [BUILD_DIR] - the main job of tarniv on the bundled example: makes the data,
# simulates an observation stream of 15 real asteroid and comet orbits (main belt, Mars-crossers,
# Amors, Jupiter Trojans, Centaurs, a trans-Neptunian object, near-parabolic comets; 12
# observations each over 30 days, 0.1 arcsec noise) with the project's own tool, runs tarniv on
# it and prints its orbit lines and run summary. BUILD_DIR must be the user's own (scripts/build.sh
# checks it first), and so must its programs, checked before each is run: they are run and
# its folder demo written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
build=${1:-${BUILD_DIR:-$root/build}}
# The simulation tool turns the site with liberfa.
ensure_packages liberfa-dev
bash "$root/scripts/build.sh" "$build" >/dev/null
# Its programs are run from another folder below: an absolute name.
build=$(cd "$build" && pwd)
# The data step says which series and leap-second list the data hold: its output is shown.
bash "$root/scripts/make-data.sh" "$build/data"
demo=$build/demo
use_own_folder demo-tarniv "the demo folder" "$demo" BUILD_DIR
for p in simulate_tarniv tarniv; do run_only_own_program demo-tarniv "$build/bin/$p"; done
"$build/bin/simulate_tarniv" "$build/data/de405.bin" "$root/tarniv/e2e/data/truths_classes.txt" \
  --nights=0,1,15,30 --per-night=3 --noise=0.1 --seed=1 > "$demo/example.obs"
echo "tarniv on $demo/example.obs ($(wc -l < "$demo/example.obs") observations):"
cd "$demo"
TARNIV_DATA=$build/data/de405.bin "$build/bin/tarniv" -logfile -runname=demo < example.obs
echo
cat LogFile.demo
