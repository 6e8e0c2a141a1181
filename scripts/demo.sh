#!/usr/bin/env bash
# demo.sh - sets up a fresh Debian machine, builds everything, makes the data and runs the
# main job on the bundled example: the orbit fit nv_od on simulated observations of a real
# asteroid's orbit (scripts/demo-nv_od.sh; tarniv's example is scripts/demo-tarniv.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" "$build"
bash "$root/scripts/make-data.sh" "$build/data"
bash "$root/scripts/demo-nv_od.sh" "$build"
