#!/usr/bin/env bash
# build.sh [BUILD_DIR [CMAKE_ARGS...]] - configures and builds everything into BUILD_DIR (default
# build/); CMAKE_ARGS are passed to cmake each as one word (a path in them may hold blanks).
# Warnings are errors (-DNV_WERROR=ON) unless the caller says otherwise (NV_CMAKE_ARGS or
# CMAKE_ARGS, which come after it): the demo and the test command configure a build alike, so
# that one reuses what the other compiled.
# The project's folder (the clone this script lies in) is checked first: one that another user
# may change is refused, unless named trusted in NV_TRUSTED_FOLDERS (a team's clone).
# BUILD_DIR is made when missing, and must be the user's own, judged whole as the clone is
# (deps.sh, use_build_folder): its cache names the compilers, and the programs that launch
# them, that the build would run, and ctest runs what its files say. Trust does not reach
# it. Every folder is then used by the real path the check walked, never by the name given.
# Everything the build makes is writable by no other user, whatever the umask, and its
# temporary files go where no other user can exchange them (docs/folders.md).
set -euo pipefail
. "$(dirname -- "$0")/deps.sh"
use_own_project build.sh 1
root=$OWN_PATH
use_own_folder build.sh "the build folder" "${1:-$root/build}" BUILD_DIR
build=$OWN_PATH
use_own_tmpdir build.sh
ensure_packages "${BUILD_PACKAGES[@]}"
umask "$(printf %o $(($(umask) | 022)))"
use_build_folder build.sh "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNV_WERROR=ON ${NV_CMAKE_ARGS:-} "${@:2}" >/dev/null
cmake --build "$build" -j "$(nproc)"
