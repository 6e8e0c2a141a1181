#!/usr/bin/env bash
# build.sh [BUILD_DIR] - builds the fuzz targets with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer into BUILD_DIR/fuzz
# (default build-fuzz/). Every undefined-behaviour report stops the target.
# The project's folder is checked first. BUILD_DIR is made when missing, and
# one that is not the user's own, judged whole as the clone is, is refused
# before anything runs. Each is used by the real path its check
# walked (docs/folders.md).
set -euo pipefail
. "$(dirname -- "$0")/../../scripts/deps.sh"
use_own_project build.sh 2
root=$OWN_PATH
use_own_tmpdir build.sh
use_own_folder build.sh "the fuzz build folder" "${1:-$root/build-fuzz}" "BUILD_DIR, or NV_FUZZ_DIR for scripts/fuzz.sh"
build=$OWN_PATH
ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
# What the build makes is writable by no other user, whatever the umask.
umask "$(printf %o $(($(umask) | 022)))"
use_build_folder build.sh "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DNV_FUZZ=ON -DNV_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-g -fsanitize=fuzzer-no-link -fno-sanitize-recover=all" >/dev/null
cmake --build "$build" -j "${NV_JOBS:-4}" --target fuzz_all
