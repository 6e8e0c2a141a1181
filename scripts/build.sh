#!/usr/bin/env bash
# build.sh [BUILD_DIR [CMAKE_ARGS...]] - configures and builds everything into BUILD_DIR (default
# build/); CMAKE_ARGS are passed to cmake each as one word (a path in them may hold blanks).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
build=${1:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release ${NV_CMAKE_ARGS:-} "${@:2}" >/dev/null
cmake --build "$build" -j "$(nproc)"
