#!/usr/bin/env bash
# demo.sh - sets up a fresh Debian machine, builds everything, makes the data and runs the
# main job on the bundled example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" "$build"
bash "$root/scripts/make-data.sh" "$build/data"
echo "No program runs on the bundled example yet: the libraries and tools are built in $build."
