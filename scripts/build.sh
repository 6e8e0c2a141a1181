#!/usr/bin/env bash
# build.sh [BUILD_DIR [CMAKE_ARGS...]] - configures and builds everything into BUILD_DIR (default
# build/); CMAKE_ARGS are passed to cmake each as one word (a path in them may hold blanks).
# BUILD_DIR is made when missing; one that is not the user's own (owned by the user, writable
# by no other user) is refused before anything runs: its cache names the compilers, and the
# programs that launch them, that the build would run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
build=${1:-$root/build}
use_own_folder build.sh "the build folder" "$build" BUILD_DIR
ensure_packages "${BUILD_PACKAGES[@]}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release ${NV_CMAKE_ARGS:-} "${@:2}" >/dev/null
cmake --build "$build" -j "$(nproc)"
