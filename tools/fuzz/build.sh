#!/usr/bin/env bash
# build.sh [BUILD_DIR] - builds the fuzz targets with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer into BUILD_DIR/fuzz
# (default build-fuzz/). Every undefined-behaviour report stops the target.
# The project's folder is checked first. BUILD_DIR is made when missing; one
# that is not the user's own (owned by the user, writable by no other user)
# is refused before anything runs. Each is used by the real path its check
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
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DNV_FUZZ=ON -DNV_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-g -fsanitize=fuzzer-no-link -fno-sanitize-recover=all" >/dev/null
# What an earlier build left writable by others (under another umask) is made the owner's:
# from the top down, each from the folder that holds it (as scripts/build.sh does).
PATH=/usr/bin:/bin find "$build" -xdev ! -type l -perm /022 -user "$(id -u)" -execdir chmod go-w -- {} \;
cmake --build "$build" -j "${NV_JOBS:-4}" --target fuzz_all
