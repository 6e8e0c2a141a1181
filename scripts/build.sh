#!/usr/bin/env bash
# build.sh [BUILD_DIR [CMAKE_ARGS...]] - configures and builds everything into BUILD_DIR (default
# build/); CMAKE_ARGS are passed to cmake each as one word (a path in them may hold blanks).
# BUILD_DIR is made when missing; one that is not the user's own (deps.sh, is_users_own: it
# and every folder above it owned by root or the user and writable by no other user) is
# refused before anything runs: its cache names the compilers, and the programs that launch
# them, that the build would run. Everything the build makes is writable by no other user,
# whatever the umask, and its temporary files go where no other user can exchange them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
build=${1:-$root/build}
use_own_folder build.sh "the build folder" "$build" BUILD_DIR
use_own_tmpdir build.sh
ensure_packages "${BUILD_PACKAGES[@]}"
umask "$(printf %o $(($(umask) | 022)))"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release ${NV_CMAKE_ARGS:-} "${@:2}" >/dev/null
# What an earlier build left writable by others (under another umask) is made the owner's.
find "$build" -xdev ! -type l -perm /022 -user "$(id -u)" -exec chmod go-w {} +
cmake --build "$build" -j "$(nproc)"
