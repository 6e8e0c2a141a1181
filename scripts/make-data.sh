#!/usr/bin/env bash
# make-data.sh [DIR] - makes the data directory (default build/data) from real public
# data in Debian packages and the project's own generators. Idempotent: a file that
# exists and is newer than its inputs is kept. DIR may be any folder.
# The project's tools (make_pleph, make_sbeph, make_obscode) come from the build the data
# folder lies in (DIR/../bin) when it holds them and is the user's own, else from the
# project's build/bin; NV_BIN_DIR names the bin folder of another build. A bin folder that
# is not the user's own (it and every folder above it owned by root or the user, writable by
# no other user: deps.sh, is_users_own) is refused, and so is each tool that is not. DIR
# may be a team's shared folder, but no other user's link may lead to it and no other user
# may write a folder above it. Nothing is made before these checks.
# QIRD_EOP_SERIES and OBSCODE_LIST name newer inputs (scripts/data/30-eop.sh,
# 40-obscode.sh; README).
# The step removes nothing of DIR but a stale file of its own that it makes anew, and the
# marked temporary folders its converters' earlier runs left (README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
dir=${1:-$root/build/data}
# Everything is checked before anything is made: the bin folder, then the data folder.
# Programs are run only from a folder of the user's own that no other user may write: the
# build beside the data folder is taken only when it is, and the bin folder named or the
# project's own is refused when it is not.
if [ -z "${NV_BIN_DIR:-}" ]; then
  NV_BIN_DIR=$root/build/bin
  if [ -d "$dir" ]; then up=$dir/../bin; else up=$(dirname -- "$dir")/bin; fi
  if [ -x "$up/make_pleph" ]; then
    up=$(cd "$up" && pwd)
    if why=$(is_users_own folder "$up"); then
      NV_BIN_DIR=$up
    elif [ ! "$up" -ef "$NV_BIN_DIR" ]; then
      echo "make-data: not taking the tools of $up beside the data folder: $why; taking those" \
           "of $NV_BIN_DIR" >&2
    fi
  fi
fi
# A bin folder that does not exist yet is left to the steps, which say to build first.
if [ -d "$NV_BIN_DIR" ] && ! why=$(is_users_own folder "$NV_BIN_DIR"); then
  echo "make-data: not running the tools of $NV_BIN_DIR: $why. A program is run only from a" \
       "folder of the user's own that no other user may write: make it so (chown, chmod go-w)," \
       "name the bin folder of such a build with NV_BIN_DIR, $TRUST_HINT" >&2
  exit 1
fi
use_data_folder make-data "$dir"
use_own_tmpdir make-data
dir=$(cd "$dir" && pwd)
export NV_BIN_DIR
ensure_packages "${DATA_PACKAGES[@]}"
echo "Data directory $dir, tools of $NV_BIN_DIR"
for step in "$root"/scripts/data/*.sh; do
  [ -e "$step" ] || continue
  bash "$step" "$dir" "$root"
done
echo "Data directory ready: $dir"
