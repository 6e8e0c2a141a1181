#!/usr/bin/env bash
# make-data.sh [DIR] - makes the data directory (default build/data) from real public
# data in Debian packages and the project's own generators. Idempotent: a file that
# exists and is newer than its inputs is kept. DIR may be any folder.
# The project's tools (make_pleph, make_sbeph, make_obscode) come from the build the data
# folder lies in (DIR/../bin) when it holds them, else from the project's build/bin;
# NV_BIN_DIR names the bin folder of another build. QIRD_EOP_SERIES and OBSCODE_LIST name
# newer inputs (scripts/data/30-eop.sh, 40-obscode.sh; README).
# The step removes nothing of DIR but a stale file of its own that it makes anew, and the
# marked temporary folders its converters' earlier runs left (README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
dir=${1:-$root/build/data}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ -z "${NV_BIN_DIR:-}" ]; then
  if [ -x "$dir/../bin/make_pleph" ]; then
    NV_BIN_DIR=$(cd "$dir/../bin" && pwd)
  else
    NV_BIN_DIR=$root/build/bin
  fi
fi
export NV_BIN_DIR
ensure_packages "${DATA_PACKAGES[@]}"
echo "Data directory $dir, tools of $NV_BIN_DIR"
for step in "$root"/scripts/data/*.sh; do
  [ -e "$step" ] || continue
  bash "$step" "$dir" "$root"
done
echo "Data directory ready: $dir"
