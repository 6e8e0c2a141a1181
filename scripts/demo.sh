#!/usr/bin/env bash
# demo.sh - sets up a fresh Debian machine, builds everything, makes the data and runs the
# main job on the bundled example: for now tarniv on a simulated stream of real orbits
# (the orbit fit nv_od takes its place once it runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" "$build"
bash "$root/scripts/make-data.sh" "$build/data"
bash "$root/scripts/demo-tarniv.sh" "$build"
