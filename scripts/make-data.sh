#!/usr/bin/env bash
# make-data.sh [DIR] - makes the data directory (default build/data) from real public
# data in Debian packages and the project's own generators. Idempotent: a file that
# exists and is newer than its inputs is kept. DIR may be any folder.
# The project's tools (make_pleph, make_sbeph, make_obscode) come from the build the data
# folder lies in (the bin folder beside DIR's real path) when it holds them and is the user's
# own, else from the project's build/bin; NV_BIN_DIR names the bin folder of another build.
# A bin folder that is not the user's own (it and every folder above it owned by root or the user, writable by
# no other user: deps.sh, is_users_own; NV_TRUSTED_FOLDERS does not count) is refused, and so
# is each tool that is not. DIR may be a team's shared folder, named directly, but every folder
# above it must be the user's own, trusted or not. The
# project's own folder is checked first. Nothing is made before these checks, and every
# folder is then used by the real path its check walked (docs/folders.md).
# QIRD_EOP_SERIES and OBSCODE_LIST name newer inputs (scripts/data/30-eop.sh,
# 40-obscode.sh; README).
# The step removes nothing of DIR but a stale file of its own that it makes anew, the private
# folder .obscode-run.XXXXXX a run makes there (at that run's end), and the marked temporary
# folders its converters' earlier runs left (docs/data-step.md).
set -euo pipefail
. "$(dirname -- "$0")/deps.sh"
# The project's folder, checked before anything is run from it; used by its real path, which
# the steps are handed.
use_own_project make-data 1
root=$OWN_PATH
dir=${1:-$root/build/data}
# Everything is checked before anything is made: the bin folder, then the data folder.
# Programs are run only from a folder of the user's own that no other user may write (trust
# does not count): the build beside the data folder is taken only when it is, and the bin
# folder named or the project's own is refused when it is not. Each is used by the real path
# its check walked.
if [ -z "${NV_BIN_DIR:-}" ]; then
  NV_BIN_DIR=$root/build/bin
  # The build the data folder lies in: beside the data folder's real path, where it exists.
  up=$(dirname -- "$dir")/bin
  if [ -d "$dir" ] && is_users_own data "$dir"; then up=${OWN_PATH%/*}/bin; fi
  if [ -x "$up/make_pleph" ]; then
    if is_users_own folder "$up"; then
      NV_BIN_DIR=$OWN_PATH
    elif [ ! "$up" -ef "$NV_BIN_DIR" ]; then
      echo "make-data: not taking the tools of $up beside the data folder: $OWN_WHY; taking those" \
           "of $NV_BIN_DIR" >&2
    fi
  fi
fi
# A bin folder that does not exist yet is left to the steps, which say to build first.
if [ -d "$NV_BIN_DIR" ]; then
  if ! is_users_own folder "$NV_BIN_DIR"; then
    echo "make-data: not running the tools of $NV_BIN_DIR: $OWN_WHY. A program is run only from a" \
         "folder of the user's own that no other user may write: make it so (chown, chmod go-w)," \
         "or name the bin folder of such a build with NV_BIN_DIR $FOLDERS_DOC" >&2
    exit 1
  fi
  NV_BIN_DIR=$OWN_PATH
fi
use_data_folder make-data "$dir"
dir=$OWN_PATH
use_own_tmpdir make-data
export NV_BIN_DIR
ensure_packages "${DATA_PACKAGES[@]}"
echo "Data directory $dir, tools of $NV_BIN_DIR"
for step in "$root"/scripts/data/*.sh; do
  [ -e "$step" ] || continue
  bash "$step" "$dir" "$root"
done
echo "Data directory ready: $dir"
