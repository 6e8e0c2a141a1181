#!/usr/bin/env bash
# demo.sh - sets up a fresh Debian machine, builds everything, makes the data and runs the
# main job on the bundled example: the orbit fit nv_od on simulated observations of a real
# asteroid's orbit (scripts/demo-nv_od.sh; tarniv's example is scripts/demo-tarniv.sh).
# The project's folder and the build folder (BUILD_DIR, default build/) are checked first,
# and used by their real paths (docs/folders.md). Standard output holds the report alone: the
# build's progress and the data step's lines go to standard error. The build is configured as
# scripts/test.sh configures it, which then reuses it.
set -euo pipefail
. "$(dirname -- "$0")/deps.sh"
use_own_project demo.sh 1
root=$OWN_PATH
use_own_folder demo.sh "the build folder" "${BUILD_DIR:-$root/build}" BUILD_DIR
build=$OWN_PATH
bash "$root/scripts/build.sh" "$build" >&2
bash "$root/scripts/make-data.sh" "$build/data" >&2
bash "$root/scripts/demo-nv_od.sh" "$build"
