#!/usr/bin/env bash
# test.sh - sets up a fresh Debian machine, builds everything, makes the data and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DATA_PACKAGES[@]}"
build=${BUILD_DIR:-$root/build}
NV_CMAKE_ARGS="-DNV_WERROR=ON ${NV_CMAKE_ARGS:-}" bash "$root/scripts/build.sh" "$build"
bash "$root/scripts/make-data.sh" "$build/data"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 1200
